#pragma once
// The console of the runs without a window. The setup is a GUI program and starts without
// a console; it borrows its parent's when a run prints a line.
#include <string_view>

namespace zarvo::os {

enum class StdStream { out, err };

// Attaches the process to its parent's console (AttachConsole(ATTACH_PARENT_PROCESS)); the
// result does not matter: without one the lines go wherever the standard streams lead.
// Nothing on the twin, whose streams are always those of its parent.
void attach_parent_console();

// Writes `text` and one line feed in a single write: as UTF-16 to a console, so that every
// letter shows whatever the code page, and as UTF-8 bytes to a file or a pipe. A process
// without that stream, or a write that fails, is not an error anyone could report.
void write_line(StdStream stream, std::string_view text);

}  // namespace zarvo::os

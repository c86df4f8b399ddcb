#pragma once
// The links to the installed program: one in the Start-menu programs folder and, when the
// user asks for it, one on the desktop, both named "Zarvo.lnk". A link is written inside
// the install journal, so that a rollback removes it and puts back the one it replaced.
#include <string>
#include <string_view>

#include "engine/journal.hpp"
#include "os/io_error.hpp"

namespace zarvo {

// Shown by the shell to group the program's windows and links.
inline constexpr std::string_view kAppUserModelId = "app.zarvo.desktop";

// The link's path in `folder`: the folder joined with "Zarvo.lnk".
std::string shortcut_path(std::string_view folder);

// Writes the link `link` to `exe` (started in the exe's folder, showing its icon). A link
// of that name that already points to `exe` is set aside through the journal and written
// anew; one that points elsewhere, or a file there that is no link, is left alone and the
// answer is false. Missing folders are created through the journal, and the written link
// is recorded as created.
IoResult<bool> create_shortcut(InstallJournal& journal, std::string_view link, std::string_view exe);

// True when the link file's stored target is `exe` (by same_path); any failure is false.
bool shortcut_points_to(std::string_view link, std::string_view exe);

}  // namespace zarvo

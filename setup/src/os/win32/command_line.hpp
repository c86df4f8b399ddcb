#pragma once
// The command line of a new process, built so that the standard splitting
// (CommandLineToArgvW and the C runtime's) gives every argument back unchanged.
#include <span>
#include <string>
#include <string_view>

namespace zarvo::os::win32 {

// The program in quotes, then each argument: as it is when it has no white space or
// quote, else in quotes with backslashes doubled where they precede a quote.
std::wstring build_command_line(std::wstring_view program, std::span<const std::string> args);

}  // namespace zarvo::os::win32

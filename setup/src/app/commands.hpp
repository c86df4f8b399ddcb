#pragma once
// The command bridge: every call the page makes arrives here, on the main thread.
#include <expected>
#include <string>

#include "shell/shell.hpp"

namespace zarvo {

// Handles one page call; false when the name is none of the setup's commands (the shell
// then rejects the call with its own "not found").
bool dispatch_command(shell::Invocation&& call);

// The argument "args" of `start_install`.
struct InstallArgs {
    std::string dir;  // as typed or picked, not yet checked
    bool desktop = false;
    bool autostart = false;
};

// Reads "args" of the call: an object with "dir", "desktop" and "autostart" (others
// ignored), or an array of exactly those three values in that order. The error is the
// shell's argument error text.
std::expected<InstallArgs, std::string> read_install_args(const shell::Invocation& call);

}  // namespace zarvo

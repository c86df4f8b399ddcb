#pragma once
// The command bridge: every call the page makes arrives here, on the main thread.
#include "shell/shell.hpp"

namespace zarvo {

// Handles one page call; false when the name is none of the setup's commands (the shell
// then rejects the call with its own "not found").
bool dispatch_command(shell::Invocation&& call);

}  // namespace zarvo

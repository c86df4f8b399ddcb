#pragma once
// The whole run of the setup process, from its command line to its exit code.

namespace zarvo {

// The exit codes of the run itself; an engine error ends a run with its own code
// (SetupError::exit_code), the window with those of app/gui.hpp. The README's table of
// exit codes states every one of them; test_errors holds the two together.
inline constexpr int kExitFolderUnresolved = 1;
inline constexpr int kExitBadCommandLine = 2;
inline constexpr int kExitWebView2Unavailable = 11;

// Reads the command line, reports a bad one (exit code 2), builds the run's context and
// hands the run to its mode. Returns the process exit code.
int run_setup();

}  // namespace zarvo

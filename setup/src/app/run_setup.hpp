#pragma once
// The whole run of the setup process, from its command line to its exit code.

namespace zarvo {

// Reads the command line, reports a bad one (exit code 2), builds the run's context and
// hands the run to its mode. Returns the process exit code.
int run_setup();

}  // namespace zarvo

#pragma once
// Starts a program the way a user's shell would and collects what it printed: used by
// the tests that run the real setup executable.
#include <optional>
#include <string>
#include <vector>

namespace zarvo::test {

struct ProgramResult {
    // The exit code; on the twin a program killed by a signal gives 128 + the signal.
    int exit_code = -1;
    std::string out;  // everything written to standard output, as bytes
    std::string err;  // everything written to standard error, as bytes
};

// An environment change for the child: a value sets the variable, none removes it.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
};

// Runs `program` (a path of the platform: a host path on the twin, a Windows path under
// Wine) with `args`, each passed as one argument; standard input is empty, standard
// output and standard error are pipes. The child gets this process's environment with
// `env` applied. Waits for the program to end. A program that cannot be started gives
// exit code -1 and the reason in `err`.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<EnvChange>& env = {});

}  // namespace zarvo::test

#pragma once
// Starts a program the way a user's shell would and collects what it printed: used by
// the tests that run the real setup executable.
#include <optional>
#include <string>
#include <string_view>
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

// Runs `program` as run_program does, but with standard output and standard error both
// going into the file `output` (a path of the platform, created or emptied), as
// "program args >output 2>&1" does in a shell. Answers the exit code, -1 when the
// program cannot be started.
int run_program_into_file(const std::string& program, const std::vector<std::string>& args,
                          const std::string& output, const std::vector<EnvChange>& env = {});

// The path that run_program takes for a program of the machine named by its Windows
// path: that path on Windows; on the twin the host file, given the execute permission
// that Windows does not have (a file the setup copied lacks it).
std::string runnable(std::string_view windows_path);

}  // namespace zarvo::test

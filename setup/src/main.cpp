// Process entry. The platform's own entry point (wWinMain on Windows, main on the twin)
// calls zarvo_main and ends the process with the code it returns.
#include "app/run_setup.hpp"
#include "engine/fatal.hpp"

// An exception that escapes a run ends it with the fatal exit code and a line that says
// what, rather than with the runtime's abort, whose exit code (3 on Windows) reads as an
// application that is running.
int zarvo_main() { return zarvo::fatal_on_exception("the setup", zarvo::run_setup); }

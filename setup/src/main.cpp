// Process entry. The platform's own entry point (wWinMain on Windows, main on the twin)
// calls zarvo_main and ends the process with the code it returns.
#include "app/run_setup.hpp"

int zarvo_main() { return zarvo::run_setup(); }

#pragma once
// The runs of "/S": install or uninstall without any window, one console line (in the
// Windows display language) and an exit code. Both run on the main thread and call the
// engine directly; neither can be cancelled or followed.
#include <optional>
#include <string>

#include "engine/context.hpp"

namespace zarvo {

// Installs into `dir` (the "/D=" folder) or, without one, into the folder the first
// screen would propose. 0 on success, else the failure's exit code (8 when another
// setup holds the single-instance guard).
int run_silent_install(const SetupContext& ctx, const std::optional<std::string>& dir);

// Uninstalls the installation found for this executable, with the application's data
// when `delete_data` is set. 0 on success (also when some data could not be deleted),
// 10 when nothing is installed, 8 when another setup runs, else the failure's code.
int run_silent_uninstall(const SetupContext& ctx, bool delete_data);

}  // namespace zarvo

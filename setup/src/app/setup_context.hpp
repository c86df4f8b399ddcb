#pragma once
// The one `SetupContext` of a run and the running executable's path.
#include <optional>
#include <string>

#include "engine/context.hpp"
#include "os/io_error.hpp"

namespace zarvo {

// The user's folders and the current user's registry, resolved once before a mode runs.
// The first known folder that Windows cannot resolve ends the run with its error.
IoResult<SetupContext> build_setup_context();

// The full path of the running executable as Windows reports it, or the bare
// "zarvo-setup.exe" when that query fails. Kept as WTF-8 so it names the file exactly.
std::string current_exe_or_default();

// The folder an uninstall by this running setup acts on: its own folder when that holds
// an install, else the registered one.
std::optional<std::string> find_installed_dir(const RegistryBackend& registry);

}  // namespace zarvo

/*
 * Resolves the folders and the registry handle a run needs into one SetupContext, stopping at the
 * first known folder lookup that fails, and gives the running executable's path with a fallback
 * name. LOCALAPPDATA comes from the environment before the known folder, the other three folders
 * come from one table loop, and find_installed_dir passes the executable's path to the engine's
 * lookup.
 */
#include "app/setup_context.hpp"

#include "engine/plan.hpp"
#include "os/env.hpp"

namespace zarvo {

IoResult<SetupContext> build_setup_context() {
    SetupContext ctx;
    // A set LOCALAPPDATA wins even when empty: that is the folder the user's session names.
    if (auto local = os::get_env("LOCALAPPDATA")) {
        ctx.local_app_data = std::move(*local);
    } else {
        auto known = os::known_folder(os::KnownFolder::local_app_data);
        if (!known) return io_fail(std::move(known.error()));
        ctx.local_app_data = std::move(*known);
    }

    // Each row pairs a folder id with the member it fills, so one loop resolves roaming, programs
    // and desktop in that order.
    const struct {
        os::KnownFolder id;
        std::string SetupContext::*field;
    } folders[] = {
        {os::KnownFolder::roaming_app_data, &SetupContext::roaming_app_data},
        {os::KnownFolder::programs, &SetupContext::programs_dir},
        {os::KnownFolder::desktop, &SetupContext::desktop_dir},
    };
    for (const auto& folder : folders) {
        auto path = os::known_folder(folder.id);
        if (!path) return io_fail(std::move(path.error()));
        ctx.*folder.field = std::move(*path);
    }

    ctx.temp_dir = os::temp_dir();
    ctx.registry = os::current_user_registry("");
    return ctx;
}

std::string current_exe_or_default() { return os::module_file_name().value_or("zarvo-setup.exe"); }

std::optional<std::string> find_installed_dir(const RegistryBackend& registry) {
    return find_installed_dir_for(registry, current_exe_or_default());
}

}  // namespace zarvo

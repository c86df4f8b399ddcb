#include "app/silent.hpp"

#include <string_view>
#include <utility>

#include "app/console.hpp"
#include "app/instance.hpp"
#include "app/setup_context.hpp"
#include "engine/cleanup.hpp"
#include "engine/embedded_payload.hpp"
#include "engine/errors.hpp"
#include "engine/i18n.hpp"
#include "engine/install.hpp"
#include "engine/plan.hpp"
#include "engine/uninstall.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

// Whatever escapes a silent run (a fault the engine does not expect) is the internal
// failure, as in the window: the transaction's journal has rolled back on the way out,
// and the run ends with that failure's line and exit code rather than with the
// runtime's abort, whose code reads as another failure.
template <class Run>
int reporting_what_escapes(std::string_view console, Run&& run) {
    try {
        return std::forward<Run>(run)();
    } catch (...) {
        return report_error(console, internal_error());
    }
}

int install_holding_the_lock(const SetupContext& ctx, const std::optional<std::string>& dir,
                             std::string_view console) {
    remove_stale_cleanup_copies(ctx.temp_dir);
    const BootPlan plan = boot_plan(ctx);
    const InstallRequest request{
        .dir = text::lossy(dir ? *dir : plan.dir),
        .language = std::string(initial_language(*ctx.registry)),
        .desktop = plan.desktop,
        .autostart = plan.autostart,
        // A silent install keeps the language the user chose earlier.
        .overwrite_language = false,
    };
    const InstallSource source = embedded_install_source(current_exe_or_default());
    // Nobody can reach this flag: a silent install ends in success or a full rollback.
    const CancelFlag never{false};

    const ProgressSink no_progress = [](float, Stage) {};

    auto installed = run_install(ctx, source, request, never, no_progress);
    if (!installed) return report_error(console, installed.error());
    say(console, "silent.installed", {{"version", kVersion}, {"path", text::lossy(*installed)}});
    return 0;
}

int uninstall_holding_the_lock(const SetupContext& ctx, bool delete_data, std::string_view console) {
    const std::string exe = current_exe_or_default();
    const std::optional<std::string> dir = find_installed_dir_for(*ctx.registry, exe);
    if (!dir) return report_error(console, SetupError::not_installed());

    const UninstallRequest request{.dir = *dir, .running_exe = exe, .delete_data = delete_data};
    auto outcome = run_uninstall(ctx, request);
    if (!outcome) return report_error(console, outcome.error());
    // uninstall.exe cannot delete itself while it runs; the cleanup run removes it and
    // the emptied folder once this process has ended. Without it only those leftovers
    // stay, so a failure to start it does not turn the finished uninstall into a failure.
    if (outcome->needs_cleanup) static_cast<void>(spawn_cleanup(ctx.temp_dir, exe, *dir, std::nullopt));
    // Data that could not be deleted is not reported: the program itself is gone.
    say(console, "silent.uninstalled");
    return 0;
}

}  // namespace

int run_silent_install(const SetupContext& ctx, const std::optional<std::string>& dir) {
    // Console lines follow the display language; the application's language is the
    // user's earlier choice and may differ.
    const std::string_view console = display_language();
    if (!acquire_instance_lock(ctx)) return report_error(console, SetupError::already_running());
    return reporting_what_escapes(console, [&] { return install_holding_the_lock(ctx, dir, console); });
}

int run_silent_uninstall(const SetupContext& ctx, bool delete_data) {
    const std::string_view console = display_language();
    if (!acquire_instance_lock(ctx)) return report_error(console, SetupError::already_running());
    return reporting_what_escapes(console, [&] { return uninstall_holding_the_lock(ctx, delete_data, console); });
}

}  // namespace zarvo

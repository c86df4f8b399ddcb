#include "app/workers.hpp"

#include <expected>
#include <optional>
#include <utility>

#include "app/console.hpp"
#include "app/setup_context.hpp"
#include "app/shared.hpp"
#include "app/task_event.hpp"
#include "engine/cleanup.hpp"
#include "engine/embedded_payload.hpp"
#include "engine/install.hpp"
#include "engine/plan.hpp"
#include "engine/procs.hpp"
#include "engine/uninstall.hpp"
#include "os/fs.hpp"

namespace zarvo {

ProgressSink channel_progress_sink(std::shared_ptr<shell::Channel> channel) {
    return [channel = std::move(channel)](float overall, Stage stage) {
        static_cast<void>(send_task_event(*channel, TaskEvent{TaskEvent::Progress{stage, overall}}));
    };
}

void install_worker(InstallJob job) {
    Shared& shared = job.app->state<Shared>();
    const InstallRequest request{
        .dir = std::move(job.dir),
        .language = std::move(job.language),
        .desktop = job.desktop,
        .autostart = job.autostart,
        // The user has just chosen the language in the window.
        .overwrite_language = true,
    };
    ProgressSink sink = channel_progress_sink(job.channel);

    std::expected<std::string, SetupError> result = std::unexpected(internal_error());
    // Whatever escapes the engine becomes the internal failure; the install's journal
    // has rolled back on the way out.
    try {
        const InstallSource source = embedded_install_source(current_exe_or_default());
        result = run_install(*shared.context, source, request, shared.cancel_requested, sink);
    } catch (...) {
        result = std::unexpected(internal_error());
    }
    sink = nullptr;

    // Cleared before the final message: when the page hears of the end, a new start is
    // accepted and the window may close. A run whose window has failed waits for it.
    shared.busy.exchange(false);

    TaskEvent last;
    if (result) {
        shared.launch_path.set(os::join(*result, kAppExeName));
        last.value = TaskEvent::Installed{*result};
    } else {
        last.value = TaskEvent::Failed{result.error()};
    }
    static_cast<void>(send_task_event(*job.channel, last));
}

void uninstall_worker(UninstallJob job) {
    Shared& shared = job.app->state<Shared>();
    const SetupContext& ctx = *shared.context;

    std::expected<UninstallOutcome, SetupError> result = std::unexpected(internal_error());
    try {
        if (const std::optional<std::string> dir = find_installed_dir(*ctx.registry); !dir) {
            result = std::unexpected(SetupError::not_installed());
        } else {
            const std::string exe = current_exe_or_default();
            result = run_uninstall(ctx, UninstallRequest{.dir = *dir, .running_exe = exe,
                                                         .delete_data = job.delete_data});
            // The running uninstall.exe and its folder go once this process has ended.
            // Without the cleanup run only they stay behind, so a failure to start it is
            // no failure of the uninstall; the exit of the window run then starts one
            // for the web view's data alone.
            if (result && result->needs_cleanup &&
                spawn_cleanup(ctx.temp_dir, exe, *dir, shared.webview_data_dir)) {
                shared.cleanup_started.exchange(true);
            }
        }
    } catch (...) {
        result = std::unexpected(internal_error());
    }

    shared.busy.exchange(false);

    TaskEvent last;
    if (result) last.value = TaskEvent::Uninstalled{job.delete_data, std::move(result->data_errors)};
    else last.value = TaskEvent::Failed{result.error()};
    static_cast<void>(send_task_event(*job.channel, last));
}

}  // namespace zarvo

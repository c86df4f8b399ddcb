#include "app/gui.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/commands.hpp"
#include "app/instance.hpp"
#include "app/message_box.hpp"
#include "app/setup_context.hpp"
#include "app/shell_config.hpp"
#include "engine/cleanup.hpp"
#include "engine/fatal.hpp"
#include "engine/i18n.hpp"
#include "engine/scope_guard.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/thread.hpp"

namespace zarvo {
namespace {

constexpr std::string_view kWebViewDataPrefix = "Zarvo-Setup-WebView-";

// Builds the generated context on a thread with a roomy stack and waits for it: the
// context holds the page table and the icon conversion, which the main thread's 1 MiB
// need not carry.
shell::Context generate_context_on_own_thread() {
    std::optional<shell::Context> built;
    auto started = os::run_thread_and_join(kContextThreadStack, [&built] {
        os::set_current_thread_name(kContextThreadName);
        try {
            built = generate_context();
        } catch (const std::exception& e) {
            fatal(std::string("the generated context failed during its creation: ") + e.what());
        } catch (...) {
            fatal("the generated context failed during its creation");
        }
    });
    if (!started) fatal("unable to create thread with 8MiB stack");
    if (!built) fatal("the generated context failed during its creation");
    return std::move(*built);
}

// Runs on the main thread until no worker runs and none can start; then the box and the
// end of the run.
void end_after_worker(shell::App& app, std::string detail) {
    Shared& shared = app.state<Shared>();
    // Taken for good: from here on every start is refused, as while a worker runs.
    if (shared.busy.exchange(true)) {
        (void)shared.cancel_requested.exchange(true);
        // The worker clears the flag once the engine has returned; the waiting is done
        // off the main thread, which goes on delivering the worker's messages.
        app.spawn_task(std::string(kAwaitWorkerThreadName), [&app, detail = std::move(detail)]() mutable {
            // Nothing but this task ends the run now, so the main thread takes it over
            // again however the wait ends (a fault of the wait goes on to the task's
            // boundary): it looks at the flag anew and, while a worker still runs, waits
            // again. Without the hand-back the run would hold the lock for good behind a
            // window that refuses to close.
            const ScopeGuard hand_back([&] {
                fatal_on_exception("the wait for the worker", [&] {
                    app.run_on_main(
                        [&app, detail = std::move(detail)]() mutable { end_after_worker(app, std::move(detail)); });
                });
            });
            os::set_current_thread_name(kAwaitWorkerThreadName);
            app.state<Shared>().busy.wait_until_clear();
        });
        return;
    }
    const std::string language = shared.language.get();
    message_box(tr(language, "native.title"), fill_detail_placeholder(tr(language, "native.windowFailed"), detail),
                kBoxError);
    app.exit(kExitWindowFailed);
}

}  // namespace

std::string webview_data_dir_for(std::string_view temp_dir, std::uint32_t pid) {
    return os::join(temp_dir, std::string(kWebViewDataPrefix) + std::to_string(pid));
}

shell::WindowSettings setup_window_settings(std::string title, std::string webview_data_dir) {
    shell::WindowSettings s;
    s.label = std::string(kSetupWindowLabel);
    s.page = "index.html";
    s.title = std::move(title);
    s.inner_width = 880;
    s.inner_height = 560;
    s.centered = true;
    s.resizable = false;
    s.maximizable = false;
    s.decorations = false;
    s.visible = false;
    s.show_unasked_after = kShowUnaskedAfter;
    s.show_unloaded_after = kShowUnloadedAfter;
    s.user_data_dir = std::move(webview_data_dir);
    return s;
}

shell::ShellResult build_setup_window(shell::App& app, const std::string& title, const std::string& webview_data_dir) {
    auto window = app.create_window(setup_window_settings(title, webview_data_dir));
    // Not built (among the causes, a web engine that did not answer in time): the run
    // ends as one whose page has gone, with the box, exit code 1 and the cleanup run for
    // whatever the engine has left in the data folder.
    if (!window) handle_web_view_ended(app, window.error());
    return {};
}

void handle_window_event(Shared& shared, shell::Window&, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::close_requested || !event.close_request) return;
    // A window whose page has gone ends with the window-failed box, not with a close.
    if (shared.web_view_ended.load()) return event.close_request->prevent_close();
    if (!shared.busy.load()) return;
    // Closing now would cut a worker off mid-transaction: keep the window and ask the
    // worker to stop; its last channel message tells the page how it ended.
    event.close_request->prevent_close();
    (void)shared.cancel_requested.exchange(true);
}

void handle_web_view_ended(shell::App& app, const std::string& detail) {
    if (app.state<Shared>().web_view_ended.exchange(true)) return;
    // Not from inside the engine's own notification: the box runs a loop of its own.
    app.run_on_main([&app, detail] { end_after_worker(app, detail); });
}

int end_unbuilt_run(const SetupContext& ctx, std::string_view language, const std::string& webview_data_dir,
                    std::string_view detail) {
    message_box(tr(language, "native.title"), fill_detail_placeholder(tr(language, "native.windowFailed"), detail),
                kBoxError);
    // A failed build takes away what it made, except what an engine that may still
    // answer holds (its loader stays loaded until the process ends): that goes with the
    // cleanup run, as after any window.
    if (os::is_dir(webview_data_dir)) {
        (void)spawn_cleanup(ctx.temp_dir, current_exe_or_default(), std::nullopt, webview_data_dir);
    }
    return kExitWindowFailed;
}

void handle_run_event(shell::App& app, const shell::RunEvent& event) {
    if (event.kind != shell::RunEventKind::exit) return;
    Shared& shared = app.state<Shared>();
    // An uninstall that already started its own cleanup run set the flag first.
    if (shared.cleanup_started.exchange(true)) return;
    // A cleanup run that cannot start leaves the data folder behind; the exit goes on.
    (void)spawn_cleanup(shared.context->temp_dir, current_exe_or_default(), std::nullopt, shared.webview_data_dir);
}

int run_gui(SetupContext ctx_in, bool uninstall) {
    auto ctx = std::make_shared<const SetupContext>(std::move(ctx_in));
    const std::string language(initial_language(*ctx->registry));

    // The lock stays with this process until it ends.
    if (!acquire_instance_lock(*ctx)) {
        message_box(tr(language, "native.title"), tr(language, "error.alreadyRunning"), kBoxError);
        return kExitAnotherSetupRuns;
    }
    remove_stale_cleanup_copies(ctx->temp_dir);

    const std::string data_dir = webview_data_dir_for(ctx->temp_dir, os::current_process_id());
    std::string title = tr(language, uninstall ? "window.titleUninstall" : "window.title");

    shell::Builder builder;
    builder.data_directory(data_dir);
    auto shared = std::make_shared<Shared>(ctx, language, data_dir, uninstall);
    builder.manage<Shared>(shared);
    builder.invoke_handler([](shell::Invocation&& call) { return dispatch_command(std::move(call)); });
    builder.on_window_event([shared](shell::Window& window, shell::WindowEvent& event) {
        handle_window_event(*shared, window, event);
    });
    builder.on_web_view_ended(
        [](shell::App& app, shell::Window&, std::string detail) { handle_web_view_ended(app, detail); });
    builder.setup([title = std::move(title), data_dir](shell::App& app) {
        return build_setup_window(app, title, data_dir);
    });
    shared.reset();

    shell::Context context = generate_context_on_own_thread();

    auto app = std::move(builder).build(std::move(context));
    if (!app) return end_unbuilt_run(*ctx, language, data_dir, app.error());
    (*app)->run(handle_run_event);
    // The loop ends the process itself; coming back is a broken shell.
    fatal("the window's event loop returned");
}

}  // namespace zarvo

#pragma once
// The interactive run: the setup window on the embedded page, in install or uninstall
// mode.
#include <chrono>
#include <string>
#include <string_view>

#include "app/shared.hpp"
#include "engine/context.hpp"
#include "shell/shell.hpp"

namespace zarvo {

inline constexpr int kExitAnotherSetupRuns = 8;
inline constexpr int kExitWindowFailed = 1;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// The name of the thread that builds the generated context, after its task.
inline constexpr std::string_view kContextThreadName = "generated context creation";
// The name of the task that waits for the worker once the window has failed.
inline constexpr std::string_view kAwaitWorkerThreadName = "await worker";
// How long the setup window waits, hidden, for the page's `ready` once the page has
// loaded; then the shell shows it anyway, so that a page that cannot paint or ask still
// leaves the user a window to close (and the single-instance lock is not held unseen).
inline constexpr std::chrono::seconds kShowUnaskedAfter{5};
// How long the setup window waits, hidden, for its page to load at all; then the shell
// shows it anyway, for the same reason (a page whose engine process hangs never loads).
inline constexpr std::chrono::seconds kShowUnloadedAfter{15};

// Takes the single-instance lock, prepares `Shared`, builds the shell application and
// hands the calling (main) thread to its event loop, which ends the process. Returns
// only on failure: 8 when another setup holds the lock, 1 (end_unbuilt_run) when the
// shell cannot build the application.
int run_gui(SetupContext ctx, bool uninstall);

// The end of a window run whose shell application could not be built: the window-failed
// box with `detail`, then, when the web view's data folder is still there (an engine that
// may still answer keeps its loader loaded until the process ends), this process's
// cleanup run for it. Returns the exit code, 1.
int end_unbuilt_run(const SetupContext& ctx, std::string_view language, const std::string& webview_data_dir,
                    std::string_view detail);

// The window settings of the setup window.
shell::WindowSettings setup_window_settings(std::string title, std::string webview_data_dir);

// The setup hook: creates the one window, hidden until the page says it is ready (or
// the shell shows it when the page has not asked in time). A window that cannot be built
// ends the run as handle_web_view_ended does, with the shell's error as the detail; the
// hook itself does not fail.
shell::ShellResult build_setup_window(shell::App& app, const std::string& title, const std::string& webview_data_dir);

// The window-event listener: a close request while a worker runs is refused and asks
// the worker to stop.
void handle_window_event(Shared& shared, shell::Window& window, shell::WindowEvent& event);

// The web-view-ended callback: the setup window's page is gone for good. A running
// install is cancelled as a refused close cancels it (an uninstall runs to its end), and
// once its worker has finished (the engine returned, a rollback complete) the run shows
// the window-failed box with `detail` and ends with exit code 1 through the shell's exit,
// so that the usual single cleanup run starts. From then on no worker starts and no
// close is let through.
void handle_web_view_ended(shell::App& app, const std::string& detail);

// The run-event callback: on exit, starts this process's one cleanup run for the data
// folder of the window.
void handle_run_event(shell::App& app, const shell::RunEvent& event);

// "Zarvo-Setup-WebView-<pid>" in `temp_dir`.
std::string webview_data_dir_for(std::string_view temp_dir, std::uint32_t pid);

}  // namespace zarvo

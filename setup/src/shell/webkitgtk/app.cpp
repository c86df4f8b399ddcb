#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/fatal.hpp"
#include "os/env.hpp"
#include "os/thread.hpp"
#include "shell/fatal_guard.hpp"
#include "shell/task.hpp"
#include "shell/webkitgtk/webkitgtk.hpp"

namespace zarvo::shell {
namespace webkitgtk {
namespace {

// A task of the async runtime gets the stack the setup's workers have.
constexpr std::size_t kTaskStack = 2 * 1024 * 1024;

gboolean run_posted(gpointer data) {
    fatal_on_exception("a function run on the main thread", *static_cast<std::function<void()>*>(data));
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GtkApp::GtkApp(AppParts parts, Context context)
    : m_context(std::move(context)),
      m_invoke(std::move(parts.invoke_handler)),
      m_window_events(std::move(parts.window_event_handler)),
      m_web_view_ended(std::move(parts.web_view_ended_handler)),
      m_setup_hook(std::move(parts.setup_hook)) {
    m_states = std::move(parts.states);
}

void GtkApp::run(RunEventHandler on_event) {
    m_on_run_event = std::move(on_event);
    // The setup hook runs once the loop turns, so the windows it makes belong to it.
    run_on_main([this] {
        if (m_on_run_event) m_on_run_event(*this, RunEvent{RunEventKind::ready});
        if (m_setup_hook) {
            if (auto made = m_setup_hook(*this); !made) fatal("the window could not be created: " + made.error());
        }
    });
    gtk_main();
    if (m_on_run_event) {
        fatal_on_exception("the run-event handler", [this] {
            m_on_run_event(*this, RunEvent{RunEventKind::exit_requested});
            m_on_run_event(*this, RunEvent{RunEventKind::exit});
        });
    }
    // Workers may still be running; nothing of the process is torn down under them.
    std::fflush(nullptr);
    std::_Exit(m_exit_code);
}

void GtkApp::exit(int code) {
    m_exit_code = code;
    gtk_main_quit();
}

std::expected<std::shared_ptr<Window>, std::string> GtkApp::create_window(const WindowSettings& settings) {
    auto window = std::make_shared<WebWindow>(*this, settings);
    if (auto opened = window->open(settings); !opened) return std::unexpected(opened.error());
    m_windows.push_back(window);
    return window;
}

void GtkApp::run_on_main(std::function<void()> fn) {
    // Always queued, also from the main thread itself, so a caller never re-enters.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

void GtkApp::spawn_task(std::string name, std::function<void()> fn) {
    auto task = [name = std::move(name), fn = std::move(fn)]() mutable { run_task(name, std::move(fn)); };
    if (!os::start_detached_thread(kTaskStack, std::move(task))) fatal("unable to start a task thread");
}

void GtkApp::window_event(Window& window, WindowEvent& event) {
    if (m_window_events) fatal_on_exception("the window-event listener", [&] { m_window_events(window, event); });
}

void GtkApp::web_view_ended(Window& window, std::string detail) {
    if (m_web_view_ended) {
        fatal_on_exception("the web-view-ended handler", [&] { m_web_view_ended(*this, window, std::move(detail)); });
    }
}

void GtkApp::window_gone(const Window&) {
    // Closed windows stay allocated until the process ends: answers and channel messages
    // already queued for them find a window without a view and are dropped.
    if (std::ranges::none_of(m_windows, [](const std::shared_ptr<WebWindow>& w) { return w->is_open(); })) {
        gtk_main_quit();
    }
}

}  // namespace webkitgtk

std::expected<std::unique_ptr<App>, std::string> build_backend_app(AppParts parts, Context context) {
    // Before GTK starts threads of its own that may read the environment. A session of
    // WebKit's WebDriver reaches the web view through the inspector server it names, so
    // that one stays where tests asked for automation.
    if (!webkitgtk::automation_requested()) os::unset_env(webkitgtk::kInspectorServerVariable);
    os::unset_env(webkitgtk::kInspectorHttpServerVariable);
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    return std::make_unique<webkitgtk::GtkApp>(std::move(parts), std::move(context));
}

}  // namespace zarvo::shell

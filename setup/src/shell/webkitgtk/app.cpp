#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/fatal.hpp"
#include "os/thread.hpp"
#include "shell/webkitgtk/webkitgtk.hpp"

namespace zarvo::shell {
namespace webkitgtk {
namespace {

// A task of the async runtime gets the stack the setup's workers have.
constexpr std::size_t kTaskStack = 2 * 1024 * 1024;

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GtkApp::GtkApp(AppParts parts, Context context)
    : m_context(std::move(context)),
      m_invoke(std::move(parts.invoke_handler)),
      m_window_events(std::move(parts.window_event_handler)),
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
        m_on_run_event(*this, RunEvent{RunEventKind::exit_requested});
        m_on_run_event(*this, RunEvent{RunEventKind::exit});
    }
    // Workers may still be running; nothing of the process is torn down under them.
    std::fflush(nullptr);
    std::_Exit(0);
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

void GtkApp::spawn_task(std::function<void()> fn) {
    if (!os::start_detached_thread(kTaskStack, std::move(fn))) fatal("unable to start a task thread");
}

void GtkApp::window_event(Window& window, WindowEvent& event) {
    if (m_window_events) m_window_events(window, event);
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
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    return std::make_unique<webkitgtk::GtkApp>(std::move(parts), std::move(context));
}

}  // namespace zarvo::shell

#pragma once
// The twin's window shell: GTK 3 windows holding WebKitGTK web views. Private to
// shell/webkitgtk.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace zarvo::shell::webkitgtk {

// The page's origin: every file of the asset table is served under it, and nothing else
// may be shown in a window.
inline constexpr std::string_view kScheme = "zarvo";
inline constexpr std::string_view kOrigin = "zarvo://app";

// Set to "1" by tests that drive the window through WebKitWebDriver; nothing else
// allows automation.
inline constexpr const char* kAutomationVariable = "ZARVO_TWIN_AUTOMATION";

// The variables by which WebKitGTK would open the web view to the outside: an inspector
// server, reachable by anybody on the machine, that lists the page and evaluates script
// in it. They are removed from the process before anything of WebKit is made, so neither
// this process nor its web processes see them.
inline constexpr std::string_view kInspectorServerVariable = "WEBKIT_INSPECTOR_SERVER";
inline constexpr std::string_view kInspectorHttpServerVariable = "WEBKIT_INSPECTOR_HTTP_SERVER";

// Set to "1" by tests that need a page which never asks to be shown: the page's `ready`
// calls are answered by the twin's window and never reach the application.
inline constexpr const char* kWithholdReadyVariable = "ZARVO_TWIN_WITHHOLD_READY";

// Whether this run allows automation (tests only).
bool automation_requested();

class GtkApp;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
public:
    WebWindow(GtkApp& app, const WindowSettings& settings);
    ~WebWindow() override;

    // Builds the web view and loads the start page; the window is mapped, but off-screen
    // unless the settings make it visible.
    ShellResult open(const WindowSettings& settings);

    const std::string& label() const override { return m_label; }
    ShellResult show() override;
    ShellResult set_focus() override;
    ShellResult set_title(std::string_view title) override;
    ShellResult minimize() override;
    ShellResult close() override;
    void* native_handle() const override { return m_window; }

    WebKitWebView* view() const { return m_view; }
    bool is_open() const { return m_window != nullptr; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer self);
    static gboolean on_show_unasked(gpointer self);
    static gboolean on_show_unloaded(gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

    void post_to_page(std::string envelope);
    void start_drag();
    void place_centred();
    guint arm_show_guard(std::chrono::milliseconds after, GSourceFunc fire);
    void disarm_show_guards();
    void show_unasked();

    GtkApp& m_app;
    std::string m_label;
    bool m_centered = false;
    bool m_shown = false;
    bool m_web_view_ended = false;  // reported once
    std::chrono::milliseconds m_show_unasked_after{0};
    std::chrono::milliseconds m_show_unloaded_after{0};
    guint m_show_unasked_source = 0;   // the pending timeout that shows the window unasked
    guint m_show_unloaded_source = 0;  // the same, while the page has not loaded
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    std::unique_ptr<Bridge> m_bridge;
};

class GtkApp final : public App {
public:
    GtkApp(AppParts parts, Context context);

    [[noreturn]] void run(RunEventHandler on_event) override;
    std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSettings& settings) override;
    void run_on_main(std::function<void()> fn) override;
    void spawn_task(std::string name, std::function<void()> fn) override;
    void exit(int code) override;

    const Context& context() const { return m_context; }
    const InvokeHandler& invoke_handler() const { return m_invoke; }
    // The window-event listener; windows report their events through it.
    void window_event(Window& window, WindowEvent& event);
    // A window has been destroyed: the last one ends the event loop.
    void window_gone(const Window& window);
    // A window's web view has ended for good; `detail` says how.
    void web_view_ended(Window& window, std::string detail);

private:
    Context m_context;
    InvokeHandler m_invoke;
    WindowEventHandler m_window_events;
    WebViewEndedHandler m_web_view_ended;
    SetupHook m_setup_hook;
    RunEventHandler m_on_run_event;
    int m_exit_code = 0;
    std::vector<std::shared_ptr<WebWindow>> m_windows;
};

}  // namespace zarvo::shell::webkitgtk

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "os/posix/sim.hpp"
#include "shell/fatal_guard.hpp"
#include "shell/webkitgtk/webkitgtk.hpp"

namespace zarvo::shell::webkitgtk {
namespace {

// Where a window waits, mapped, until it is shown: far outside every monitor. WebKitGTK
// paints and runs animation frames only in a mapped window, and the page tells the
// window to show itself from such a frame.
constexpr int kParkedX = -20000;
constexpr int kParkedY = -20000;

bool variable_is_one(const char* name) {
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

// The application's handler, or for tests that play a page which never asks to be
// shown, one that answers `ready` itself.
InvokeHandler page_call_handler(const InvokeHandler& handler) {
    if (!variable_is_one(kWithholdReadyVariable)) return handler;
    return [handler](Invocation&& call) {
        if (call.command != "ready") return handler && handler(std::move(call));
        call.responder.resolve("null");
        return true;
    };
}

bool has_page_origin(const char* uri) {
    if (!uri) return false;
    const std::string_view text(uri);
    return text.size() > kOrigin.size() && text.starts_with(kOrigin) && text[kOrigin.size()] == '/';
}

std::string_view content_type_of(std::string_view path) {
    const auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".txt")) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Serves the asset table under the page's origin, each file with the policy; anything
// else is not found. The scheme belongs to the window's own web context.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<std::string> body;
    if (has_page_origin(uri) && app->context().assets) {
        // The key is the path alone: a query or fragment never names another file.
        std::string_view key(uri + kOrigin.size());
        key = key.substr(0, key.find_first_of("?#"));
        body = app->context().assets(key);
        if (body) {
            const std::string_view path = key;
            GBytes* bytes = g_bytes_new(body->data(), body->size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
            webkit_uri_scheme_response_set_status(response, 200, "OK");
            const std::string type(content_type_of(path));
            webkit_uri_scheme_response_set_content_type(response, type.c_str());
            // The headers replace the response's own, so they carry the type as well.
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Type", type.c_str());
            soup_message_headers_append(headers, "Content-Security-Policy",
                                        app->context().content_security_policy.c_str());
            soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
            webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
            return;
        }
    }
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The engine's own menu has nothing for the setup's user.
gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

// What ended, for the user.
std::string termination_detail(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "the web view's process has ended unexpectedly";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "the web view's process has used up its memory";
        default: return "the web view's process has been ended";
    }
}

}  // namespace

bool automation_requested() { return variable_is_one(kAutomationVariable); }

WebWindow::WebWindow(GtkApp& app, const WindowSettings& settings)
    : m_app(app),
      m_label(settings.label),
      m_centered(settings.centered),
      m_show_unasked_after(settings.show_unasked_after),
      m_show_unloaded_after(settings.show_unloaded_after) {}

WebWindow::~WebWindow() {
    disarm_show_guards();
    if (m_content) g_object_unref(m_content);
    if (m_context) g_object_unref(m_context);
}

ShellResult WebWindow::open(const WindowSettings& settings) {
    // The web view's data (storage, caches) lives in the window's own folder inside the
    // simulated machine, never in the real home.
    if (settings.user_data_dir.empty()) return std::unexpected(std::string("the window needs a data folder"));
    const auto data_dir = os::sim::to_host(settings.user_data_dir);
    if (!data_dir) return std::unexpected("the data folder " + settings.user_data_dir + " is not on a drive");
    const std::string base = data_dir->string();
    const std::string cache = (*data_dir / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr);
    m_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    const std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(m_context, scheme.c_str(), guarded<&serve_asset>, &m_app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    const bool automation = automation_requested();
    if (automation) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        g_signal_connect(m_context, "automation-started", G_CALLBACK(guarded<&on_automation_started>), this);
    }

    m_content = webkit_user_content_manager_new();
    if (m_app.context().script_interface) {
        const std::string source(script_interface_source());
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content, script);
        webkit_user_script_unref(script);
    }
    g_signal_connect(m_content, "script-message-received::zarvo", G_CALLBACK(guarded<&on_script_message>), this);
    webkit_user_content_manager_register_script_message_handler(m_content, "zarvo");

    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, FALSE);
    webkit_settings_set_zoom_text_only(web_settings, FALSE);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                          m_content, "settings", web_settings, "is-controlled-by-automation",
                                          automation ? TRUE : FALSE, nullptr));
    g_object_unref(web_settings);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(guarded<&on_decide_policy>), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(guarded<&on_web_process_terminated>), this);
    if (!settings.visible && (m_show_unasked_after.count() > 0 || m_show_unloaded_after.count() > 0)) {
        g_signal_connect(m_view, "load-changed", G_CALLBACK(guarded<&on_load_changed>), this);
    }
    g_signal_connect(m_view, "context-menu", G_CALLBACK(guarded<&refuse_context_menu>), nullptr);

    m_bridge = std::make_unique<Bridge>(
        m_app, m_app.context(), page_call_handler(m_app.invoke_handler()),
        [this](std::string text) { post_to_page(std::move(text)); }, [this](Window&) { start_drag(); });

    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, settings.title.c_str());
    gtk_window_set_decorated(m_window, settings.decorations);
    gtk_window_set_resizable(m_window, settings.resizable);
    // GTK sizes a window that cannot be resized to its content's request: that request
    // is the inner size, in logical units (GDK applies the monitor's scale).
    gtk_widget_set_size_request(GTK_WIDGET(m_view), static_cast<int>(settings.inner_width),
                                static_cast<int>(settings.inner_height));
    gtk_window_set_default_size(m_window, static_cast<int>(settings.inner_width),
                                static_cast<int>(settings.inner_height));
    if (!settings.maximizable) gtk_window_set_type_hint(m_window, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (const auto& icon = m_app.context().default_window_icon; icon && icon->width > 0 && icon->height > 0) {
        GBytes* bytes = g_bytes_new(icon->pixels.data(), icon->pixels.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                      static_cast<int>(icon->height), static_cast<int>(icon->width) * 4);
        gtk_window_set_icon(m_window, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "delete-event", G_CALLBACK(guarded<&on_delete>), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(guarded<&on_destroy>), this);

    const std::string start = std::string(kOrigin) + "/" + settings.page;
    webkit_web_view_load_uri(m_view, start.c_str());

    if (settings.visible) {
        m_shown = true;
        if (m_centered) gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
    } else {
        gtk_window_set_skip_taskbar_hint(m_window, TRUE);
        gtk_window_set_skip_pager_hint(m_window, TRUE);
        gtk_window_move(m_window, kParkedX, kParkedY);
        // Counted from now: a page whose engine process never gets going never loads,
        // and so never starts the wait that follows a load.
        if (m_show_unloaded_after.count() > 0) {
            m_show_unloaded_source = arm_show_guard(m_show_unloaded_after, guarded<&on_show_unloaded>);
        }
    }
    gtk_widget_show_all(GTK_WIDGET(m_window));
    return {};
}

void WebWindow::place_centred() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(m_window, &width, &height);
    gtk_window_move(m_window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

ShellResult WebWindow::show() {
    if (!m_window) return std::unexpected(std::string("the window is closed"));
    if (!m_shown) {
        m_shown = true;
        disarm_show_guards();
        gtk_window_set_skip_taskbar_hint(m_window, FALSE);
        gtk_window_set_skip_pager_hint(m_window, FALSE);
        if (m_centered) {
            place_centred();
        } else {
            gtk_window_move(m_window, 0, 0);
        }
    }
    gtk_widget_show(GTK_WIDGET(m_window));
    return {};
}

ShellResult WebWindow::set_focus() {
    if (!m_window) return std::unexpected(std::string("the window is closed"));
    gtk_window_present(m_window);
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    return {};
}

ShellResult WebWindow::set_title(std::string_view title) {
    if (!m_window) return std::unexpected(std::string("the window is closed"));
    gtk_window_set_title(m_window, std::string(title).c_str());
    return {};
}

ShellResult WebWindow::minimize() {
    if (!m_window) return std::unexpected(std::string("the window is closed"));
    gtk_window_iconify(m_window);
    return {};
}

ShellResult WebWindow::close() {
    if (!m_window) return std::unexpected(std::string("the window is closed"));
    // Goes through delete-event, where the listener may refuse it.
    gtk_window_close(m_window);
    return {};
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    CloseRequest request;
    WindowEvent event{WindowEventKind::close_requested, &request};
    window->m_app.window_event(*window, event);
    return request.prevented() ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->disarm_show_guards();
    WindowEvent event{WindowEventKind::destroyed};
    window->m_app.window_event(*window, event);
    window->m_window = nullptr;
    window->m_view = nullptr;
    window->m_app.window_gone(*window);
}

void WebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (!window->m_view) return;
    // Only the page of the window's own origin may call native code.
    if (!has_page_origin(webkit_web_view_get_uri(window->m_view))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    // Read with its length: the page's string may hold a NUL, and the bridge must see
    // what follows it, or a call with trailing text would pass as the call before it.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    const std::string message(data ? data : "", data ? size : 0);
    if (bytes) g_bytes_unref(bytes);
    window->m_bridge->on_page_message(message, window->shared_from_this());
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            if (has_page_origin(webkit_uri_request_get_uri(request))) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    // Also after a failed load: an error page that cannot ask to be shown must not keep
    // the window hidden either.
    if (load_event != WEBKIT_LOAD_FINISHED || window->m_shown || window->m_web_view_ended || !window->m_window) {
        return;
    }
    // The page has loaded: from now on the window waits for the page to ask.
    if (window->m_show_unloaded_source) {
        g_source_remove(window->m_show_unloaded_source);
        window->m_show_unloaded_source = 0;
    }
    if (window->m_show_unasked_source || window->m_show_unasked_after.count() <= 0) return;
    window->m_show_unasked_source = window->arm_show_guard(window->m_show_unasked_after, guarded<&on_show_unasked>);
}

guint WebWindow::arm_show_guard(std::chrono::milliseconds after, GSourceFunc fire) {
    const auto ms = static_cast<guint>(std::min<std::int64_t>(after.count(), G_MAXUINT));
    return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, fire, this, nullptr);
}

// Once the window is shown, closed, or left without its page, neither guard may fire:
// one that fired later would bring up a window that nobody can use.
void WebWindow::disarm_show_guards() {
    for (guint* source : {&m_show_unasked_source, &m_show_unloaded_source}) {
        if (*source) g_source_remove(*source);
        *source = 0;
    }
}

void WebWindow::show_unasked() {
    if (m_window && !m_shown && !m_web_view_ended) {
        static_cast<void>(show());
        static_cast<void>(set_focus());
    }
}

gboolean WebWindow::on_show_unasked(gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->m_show_unasked_source = 0;  // this source ends as it returns
    window->show_unasked();
    return G_SOURCE_REMOVE;
}

gboolean WebWindow::on_show_unloaded(gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->m_show_unloaded_source = 0;  // this source ends as it returns
    window->show_unasked();
    return G_SOURCE_REMOVE;
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    // The page is gone for good: nothing reloads it, since a page that comes back would
    // not know what the run was doing.
    if (!window->m_window || window->m_web_view_ended) return;
    window->m_web_view_ended = true;
    // A window not shown yet stays hidden: the application tells the user with a box of
    // its own, and an empty window behind it would only be in the way.
    window->disarm_show_guards();
    window->m_app.web_view_ended(*window, termination_detail(reason));
}

void WebWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "zarvo-setup");
    webkit_application_info_set_version(info, 1, 0, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(guarded<&on_automation_create_view>), self);
}

WebKitWebView* WebWindow::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    // The session drives the one window there is.
    return static_cast<WebWindow*>(self)->m_view;
}

void WebWindow::post_to_page(std::string envelope) {
    if (!m_view) return;
    // Every envelope is JSON, which is also a JavaScript expression.
    const std::string script = "window.zarvo.__deliver(" + envelope + ");";
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void WebWindow::start_drag() {
    if (!m_window) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_window, 1, x, y, gtk_get_current_event_time());
}

}  // namespace zarvo::shell::webkitgtk

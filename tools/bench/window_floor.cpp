// The engine's floor for tools/bench-window: the least a WebKitGTK program does to show
// the setup's page from memory in an 880 x 560 window without a frame. It serves the
// same embedded page and script interface as the setup, answers `boot` with the setup's
// own boot answer for the same machine (computed before the clock matters to it: before
// the window exists) and every other call with null, and moves its window on-screen
// when the page calls `ready`, as the setup does. Nothing else: no single-instance lock,
// no cleanup run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app/boot_reply.hpp"
#include "app/setup_context.hpp"
#include "app/shell_config.hpp"
#include "engine/i18n.hpp"
#include "shell/bridge.hpp"

namespace {

GtkWindow* g_window = nullptr;
WebKitWebView* g_view = nullptr;
std::string g_boot_reply;

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto body = zarvo::page_asset(path);
    if (!body) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        // The request does not keep the error, so it is freed here once the request is finished.
        g_error_free(error);
        return;
    }
    const char* type = path.ends_with(".html")  ? "text/html"
                       : path.ends_with(".js")  ? "text/javascript"
                       : path.ends_with(".css") ? "text/css"
                                                : "font/woff2";
    // The stream holds its own reference to the bytes, so both of this function's references can
    // be dropped once the request has the stream.
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()), type);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Every page call arrives here as the text of a JSON object. It is parsed with exceptions off, so
// text that is not JSON becomes a discarded value, which is not an object, and the call is
// dropped. A call without an id also gets no answer.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    const auto msg = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (!msg.is_object() || !msg.contains("id")) return;
    const std::string cmd = msg.value("cmd", "");
    // Centres the 880 x 560 window in the primary monitor's work area. For a work area at 0,0 of
    // 1920 x 1040 the window moves to 520,240.
    if (cmd == "ready") {
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
        gtk_window_move(g_window, area.x + (area.width - 880) / 2, area.y + (area.height - 560) / 2);
        gtk_window_present(g_window);
    }
    // Only `boot` gets real data, the reply computed in main. Every other call is answered as a
    // success with null, so the page never waits on one.
    const std::string value = cmd == "boot" ? g_boot_reply : "null";
    const std::string script = "window.zarvo.__deliver(" +
                               zarvo::shell::Bridge::answer_envelope(msg["id"].get<std::uint64_t>(), true, value) + ")";
    webkit_web_view_evaluate_javascript(g_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// The single argument is the data folder. It goes to Shared and is also WebKit's data directory,
// with the cache in its "cache" subfolder.
int main(int argc, char** argv) {
    if (argc != 2) return 2;  // the data folder
    auto ctx = zarvo::build_setup_context();
    if (!ctx) return 1;
    const zarvo::Shared shared(std::make_shared<const zarvo::SetupContext>(std::move(*ctx)),
                               std::string(zarvo::display_language()), argv[1], false);
    // The boot answer is computed before gtk_init and before the window exists. If it fails, the
    // program exits with 1 and shows nothing.
    auto reply = zarvo::boot_reply(shared);
    if (!reply) return 1;
    g_boot_reply = std::move(*reply);
    gtk_init(&argc, &argv);
    const std::string cache = std::string(argv[1]) + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", argv[1],
                                                                     "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    webkit_web_context_register_uri_scheme(context, "zarvo", serve, nullptr, nullptr);
    // The scheme is marked secure on the same context that the view is created with below.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "zarvo");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string source(zarvo::shell::script_interface_source());
    // The script interface goes into the top frame at document start, so window.zarvo and its
    // __deliver exist before the page's own scripts run.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    g_signal_connect(content, "script-message-received::zarvo", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "zarvo");
    g_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));

    g_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(g_window, "window floor");
    gtk_window_set_decorated(g_window, FALSE);
    gtk_window_set_resizable(g_window, FALSE);
    gtk_widget_set_size_request(GTK_WIDGET(g_view), 880, 560);
    gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(g_view));
    g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(g_view, "zarvo://app/index.html");
    // The window is shown far off-screen, so the page loads and paints while hidden. The `ready`
    // handler later moves it into view.
    gtk_window_move(g_window, -20000, -20000);
    gtk_widget_show_all(GTK_WIDGET(g_window));
    gtk_main();
    return 0;
}

// The Windows backend of the window shell: a Win32 message loop on the main thread and
// WebView2 web views. The engine's environment is created while the application is
// built, so a missing or broken WebView2 runtime is a build error the caller can show.
#include <windows.h>
#include <shlwapi.h>

#include <WebView2.h>
#include <WebView2Uuids.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fatal.hpp"
#include "os/io_error.hpp"
#include "os/thread.hpp"
#include "os/win32/com.hpp"
#include "os/win32/wide.hpp"
#include "shell/bridge.hpp"
#include "shell/fatal_guard.hpp"
#include "shell/page_hang.hpp"
#include "shell/shell.hpp"
#include "shell/task.hpp"
#include "shell/web_message.hpp"
#include "shell/webview2/app.hpp"
#include "shell/webview2/com_handler.hpp"
#include "shell/webview2/loader.hpp"
#include "shell/webview2/main_queue.hpp"
#include "shell/webview2/page_origin.hpp"
#include "shell/webview2/window_frame.hpp"

namespace zarvo::shell {
namespace webview2 {
namespace {

using os::win32::from_wide_lossy;
using os::win32::to_wide;

constexpr wchar_t kWindowClass[] = L"ZarvoWebViewWindow";
// The timers of a hidden window that show it when its page has not asked in time after
// it loaded, or has not loaded in time.
constexpr UINT_PTR kShowUnaskedTimer = 1;
constexpr UINT_PTR kShowUnloadedTimer = 2;
// Tasks of the async runtime run on threads of their own with this stack.
constexpr std::size_t kTaskStack = 1024 * 1024;

// A string the engine allocated with CoTaskMemAlloc, freed when the scope ends.
class TaskString {
public:
    TaskString() = default;
    TaskString(const TaskString&) = delete;
    TaskString& operator=(const TaskString&) = delete;
    ~TaskString() { CoTaskMemFree(m_text); }
    LPWSTR* out() { return &m_text; }
    std::string utf8() const { return m_text ? from_wide_lossy(m_text) : std::string(); }
    std::u16string_view utf16() const {
        if (!m_text) return {};
        return std::u16string_view(reinterpret_cast<const char16_t*>(m_text), wcslen(m_text));
    }

private:
    LPWSTR m_text = nullptr;
};

std::string last_error_text(std::string_view what) {
    return std::string(what) + ": " + os::system_message(static_cast<std::int32_t>(GetLastError()));
}

// Two Windows paths name the same folder (separators, case and a trailing backslash
// aside).
bool same_folder(std::string_view a, std::string_view b) {
    auto normal = [](std::string_view p) {
        std::wstring w = to_wide(p);
        for (wchar_t& c : w) c = c == L'/' ? L'\\' : c;
        while (w.size() > 3 && w.back() == L'\\') w.pop_back();
        return w;
    };
    const std::wstring x = normal(a), y = normal(b);
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

class WebViewApp;

class WebViewWindow final : public Window, public std::enable_shared_from_this<WebViewWindow> {
public:
    WebViewWindow(WebViewApp& app, WindowSettings settings) : m_app(app), m_settings(std::move(settings)) {}

    const std::string& label() const override { return m_settings.label; }

    // The frame was placed (centred when asked) when it was made; showing it keeps that
    // place, and a window already shown is left as it is.
    ShellResult show() override {
        const HWND hwnd = m_hwnd.load();
        if (!hwnd) return closed();
        if (m_shown) return {};
        m_shown = true;
        disarm_show_timers();
        ShowWindow(hwnd, SW_SHOW);
        UpdateWindow(hwnd);
        refresh_web_view();
        return {};
    }

    ShellResult set_focus() override {
        const HWND hwnd = m_hwnd.load();
        if (!hwnd) return closed();
        if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
        SetForegroundWindow(hwnd);
        focus_web_view();
        return {};
    }

    ShellResult set_title(std::string_view title) override {
        const HWND hwnd = m_hwnd.load();
        if (!hwnd) return closed();
        if (!SetWindowTextW(hwnd, to_wide(title).c_str())) return std::unexpected(last_error_text("cannot set the title"));
        return {};
    }

    ShellResult minimize() override {
        const HWND hwnd = m_hwnd.load();
        if (!hwnd) return closed();
        ShowWindow(hwnd, SW_MINIMIZE);
        return {};
    }

    // The close request is delivered from the message loop, after the caller (often a
    // web view event) has returned.
    ShellResult close() override {
        const HWND hwnd = m_hwnd.load();
        if (!hwnd) return closed();
        if (!PostMessageW(hwnd, WM_CLOSE, 0, 0)) return std::unexpected(last_error_text("cannot close the window"));
        return {};
    }

    void* native_handle() const override { return m_hwnd.load(); }

    // Makes the native window, hidden, and its web view; the page starts loading.
    ShellResult create(ICoreWebView2Environment* environment, const Context& context);

    void start_drag() {
        const HWND hwnd = m_hwnd.load();
        if (!hwnd) return;
        // The press went to the web view; the move loop needs it on our frame instead.
        ReleaseCapture();
        POINT at{};
        GetCursorPos(&at);
        PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(static_cast<short>(at.x), static_cast<short>(at.y)));
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

private:
    static std::unexpected<std::string> closed() { return std::unexpected(std::string("the window is closed")); }

    LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam);
    void emit(WindowEventKind kind, CloseRequest* request = nullptr);
    ShellResult attach_web_view(ICoreWebView2Environment* environment, const Context& context);
    void post_to_page(const std::string& text);
    void fit_web_view();
    void refresh_web_view();
    void focus_web_view();
    void arm_show_unasked();
    void arm_show_timer(UINT_PTR timer, std::chrono::milliseconds after);
    void disarm_show_timers();
    void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

    WebViewApp& m_app;
    const WindowSettings m_settings;
    std::atomic<HWND> m_hwnd{nullptr};
    bool m_shown = false;               // main thread only, as everything below
    bool m_show_unasked_armed = false;  // the page has loaded once; the timer runs or ran
    bool m_web_view_ended = false;      // reported once
    PageHangWatch m_hang_watch;         // reports that the page does not answer
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_web_view;
    ComPtr<ICoreWebView2Environment> m_environment;
    std::unique_ptr<Bridge> m_bridge;
};

class WebViewApp final : public App {
public:
    WebViewApp(AppParts parts, Context context, ComPtr<ICoreWebView2Environment> environment,
               std::unique_ptr<MainQueue> queue, HICON icon, std::chrono::milliseconds answer_limit)
        : m_parts(std::move(parts)),
          m_context(std::move(context)),
          m_environment(std::move(environment)),
          m_queue(std::move(queue)),
          m_icon(icon),
          m_answer_limit(answer_limit) {
        m_states = std::move(m_parts.states);
    }

    [[noreturn]] void run(RunEventHandler on_event) override {
        // The hook and the handler run on the main thread as the web view's handlers do,
        // and an exception that escapes them is as fatal.
        fatal_on_exception("the setup hook", [&] {
            if (!m_parts.setup_hook) return;
            if (auto made = m_parts.setup_hook(*this); !made) fatal("the setup hook failed: " + made.error());
        });
        if (on_event) fatal_on_exception("the run-event handler", [&] { on_event(*this, RunEvent{RunEventKind::ready}); });
        MSG msg;
        for (;;) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) break;
            if (got == -1) fatal(last_error_text("the message loop failed"));
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (on_event) {
            fatal_on_exception("the run-event handler", [&] {
                on_event(*this, RunEvent{RunEventKind::exit_requested});
                on_event(*this, RunEvent{RunEventKind::exit});
            });
        }
        // Threads of the async runtime and the workers may still run; the process ends
        // without running static destructors under their feet.
        std::fflush(nullptr);
        ExitProcess(static_cast<UINT>(m_exit_code));
    }

    void exit(int code) override {
        m_exit_code = code;
        PostQuitMessage(code);
    }

    std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSettings& settings) override {
        if (!settings.user_data_dir.empty() && !same_folder(settings.user_data_dir, m_parts.data_directory)) {
            return std::unexpected("the web view data folder of window \"" + settings.label +
                                   "\" differs from the application's");
        }
        if (!register_window_class()) return std::unexpected(last_error_text("cannot register the window class"));
        auto window = std::make_shared<WebViewWindow>(*this, settings);
        // Counted once it is built: a window whose frame a failed build destroyed again
        // must not end the loop, which still has the failure to report.
        if (auto made = window->create(m_environment.Get(), m_context); !made) return std::unexpected(made.error());
        m_windows.push_back(window);
        return window;
    }

    void run_on_main(std::function<void()> fn) override { m_queue->post(std::move(fn)); }

    void spawn_task(std::string name, std::function<void()> fn) override {
        auto task = [name = std::move(name), fn = std::move(fn)]() mutable { run_task(name, std::move(fn)); };
        if (auto started = os::start_detached_thread(kTaskStack, std::move(task)); !started) {
            fatal("unable to start a task thread: " + started.error().text);
        }
    }

    const AppParts& parts() const { return m_parts; }
    std::chrono::milliseconds answer_limit() const { return m_answer_limit; }

    void web_view_ended(Window& window, std::string detail) {
        if (m_parts.web_view_ended_handler) m_parts.web_view_ended_handler(*this, window, std::move(detail));
    }

    // Called when a window's native window is gone; the loop ends after the last one.
    void forget(const WebViewWindow* window) {
        const auto gone =
            std::erase_if(m_windows, [&](const std::shared_ptr<WebViewWindow>& w) { return w.get() == window; });
        if (gone > 0 && m_windows.empty()) PostQuitMessage(0);
    }

private:
    bool register_window_class() {
        if (m_class_registered) return true;
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.style = CS_HREDRAW | CS_VREDRAW;
        cls.lpfnWndProc = &WebViewWindow::window_proc;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        cls.hIcon = m_icon;
        cls.hIconSm = m_icon;
        cls.lpszClassName = kWindowClass;
        m_class_registered = RegisterClassExW(&cls) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        return m_class_registered;
    }

    AppParts m_parts;
    const Context m_context;
    ComPtr<ICoreWebView2Environment> m_environment;
    std::unique_ptr<MainQueue> m_queue;
    HICON m_icon;  // lives as long as the process
    const std::chrono::milliseconds m_answer_limit;
    bool m_class_registered = false;
    int m_exit_code = 0;
    std::vector<std::shared_ptr<WebViewWindow>> m_windows;
};

ShellResult WebViewWindow::create(ICoreWebView2Environment* environment, const Context& context) {
    const FrameStyle frame = frame_style(m_settings);
    // Made on the primary monitor first; its size follows that monitor's scale.
    const HWND hwnd = CreateWindowExW(frame.ex_style, kWindowClass, to_wide(m_settings.title).c_str(), frame.style, 0, 0,
                                      0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd) return std::unexpected(last_error_text("cannot create the window"));

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT rect = outer_rect(m_settings, frame, GetDpiForWindow(hwnd), monitor.rcWork);
    SetWindowPos(hwnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    if (auto attached = attach_web_view(environment, context); !attached) {
        DestroyWindow(hwnd);
        return attached;
    }
    if (m_settings.visible) return show();
    // Counted from now: a page whose engine process never gets going never completes a
    // navigation, and so never starts the wait that follows a load.
    if (m_settings.show_unloaded_after.count() > 0) arm_show_timer(kShowUnloadedTimer, m_settings.show_unloaded_after);
    return {};
}

ShellResult WebViewWindow::attach_web_view(ICoreWebView2Environment* environment, const Context& context) {
    m_environment = environment;
    const HWND hwnd = m_hwnd.load();

    // The controller is made asynchronously; the loop runs until it is there, so that a
    // failure is this call's error. The handler shares only this record, never the
    // window: an answer after the wait has ended finds the window gone.
    struct Made {
        bool done = false;
        bool abandoned = false;  // the wait ended first: the window is not built
        HRESULT result = E_PENDING;
        ComPtr<ICoreWebView2Controller> controller;
    };
    auto made = std::make_shared<Made>();
    HRESULT hr = environment->CreateCoreWebView2Controller(
        hwnd, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                  [made](HRESULT result, ICoreWebView2Controller* controller) {
                      if (made->abandoned) {
                          // Too late: closed at once, so that its browser process does not
                          // live on for a window that is gone.
                          if (controller) controller->Close();
                          return S_OK;
                      }
                      made->result = result;
                      made->controller = controller;
                      made->done = true;
                      return S_OK;
                  })
                  .Get());
    if (FAILED(hr)) return std::unexpected(hresult_text("cannot create the web view", hr));
    const std::chrono::milliseconds limit = m_app.answer_limit();
    if (auto waited = wait_for_engine([&] { return made->done; }, limit, "the web view's controller did not answer",
                                      "the loop ended");
        !waited) {
        made->abandoned = true;
        return waited;
    }
    if (FAILED(made->result) || !made->controller) {
        return std::unexpected(hresult_text("cannot create the web view", made->result));
    }
    m_controller = made->controller;
    if (FAILED(hr = m_controller->get_CoreWebView2(&m_web_view))) {
        return std::unexpected(hresult_text("cannot reach the web view", hr));
    }
    // The web view counts as visible while its frame is still hidden: a hidden web view
    // neither paints nor runs the page's animation frames, and the page asks to be shown
    // from one.
    m_controller->put_IsVisible(TRUE);
    fit_web_view();

    // The engine's own context menu, developer tools, zoom and browser keys are off.
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(hr = m_web_view->get_Settings(&settings))) {
        return std::unexpected(hresult_text("cannot read the web view settings", hr));
    }
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    if (ComPtr<ICoreWebView2Settings3> more; SUCCEEDED(settings.As(&more))) {
        more->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    if (ComPtr<ICoreWebView2Settings5> more; SUCCEEDED(settings.As(&more))) more->put_IsPinchZoomEnabled(FALSE);
    if (ComPtr<ICoreWebView2Settings6> more; SUCCEEDED(settings.As(&more))) {
        more->put_IsSwipeNavigationEnabled(FALSE);
    }

    // The page and everything it loads come from the asset table.
    const std::string csp = context.content_security_policy;
    const AssetLookup assets = context.assets;
    ComPtr<ICoreWebView2Environment> env = m_environment;
    if (FAILED(hr = m_web_view->AddWebResourceRequestedFilter(kPageFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL))) {
        return std::unexpected(hresult_text("cannot serve the page", hr));
    }
    EventRegistrationToken token{};
    m_web_view->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [csp, assets, env](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                ComPtr<ICoreWebView2WebResourceRequest> request;
                if (FAILED(args->get_Request(&request))) return S_OK;
                TaskString uri;
                if (FAILED(request->get_Uri(uri.out()))) return S_OK;
                const auto key = asset_key(uri.utf8());
                if (!key) return S_OK;
                const std::optional<std::string> body = assets ? assets(*key) : std::nullopt;
                ComPtr<IStream> stream;
                if (body) {
                    stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()),
                                                    static_cast<UINT>(body->size())));
                }
                ComPtr<ICoreWebView2WebResourceResponse> response;
                const std::wstring headers = to_wide(response_headers(*key, csp));
                env->CreateWebResourceResponse(stream.Get(), body ? 200 : 404, body ? L"OK" : L"Not Found",
                                               headers.c_str(), &response);
                if (response) args->put_Response(response.Get());
                return S_OK;
            })
            .Get(),
        &token);

    // The page may not leave its origin, in the window or in a frame, nor open windows.
    auto refuse_other_origins = [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        TaskString uri;
        if (FAILED(args->get_Uri(uri.out())) || !is_page_origin(uri.utf8())) args->put_Cancel(TRUE);
        return S_OK;
    };
    m_web_view->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(refuse_other_origins).Get(), &token);
    m_web_view->add_FrameNavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(refuse_other_origins).Get(), &token);
    m_web_view->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                args->put_Handled(TRUE);  // handled, and no window made
                return S_OK;
            })
            .Get(),
        &token);

    std::weak_ptr<WebViewWindow> weak = weak_from_this();
    // A hidden window whose page has loaded waits a while for the page to ask to be shown,
    // then shows itself (also after a failed load, whose error page never asks).
    if (!m_settings.visible &&
        (m_settings.show_unasked_after.count() > 0 || m_settings.show_unloaded_after.count() > 0)) {
        m_web_view->add_NavigationCompleted(
            make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                    if (auto window = weak.lock()) window->arm_show_unasked();
                    return S_OK;
                })
                .Get(),
            &token);
    }

    // The engine's processes: the browser process behind the web view, and the render
    // process of the page. When either ends, or the page stops answering, the page is
    // gone, and with it what the user was doing; the application decides how the run
    // ends.
    m_web_view->add_ProcessFailed(
        make_handler<ICoreWebView2ProcessFailedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                if (auto window = weak.lock(); window && SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
                    window->on_process_failed(kind);
                }
                return S_OK;
            })
            .Get(),
        &token);

    // Page calls and the drag region arrive as messages from the page's own origin.
    m_bridge = std::make_unique<Bridge>(
        m_app, context, m_app.parts().invoke_handler,
        [weak](std::string text) {
            if (auto window = weak.lock()) window->post_to_page(text);
        },
        [](Window& window) { static_cast<WebViewWindow&>(window).start_drag(); });
    m_web_view->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                auto window = weak.lock();
                if (!window || !window->m_bridge) return S_OK;
                TaskString source;
                if (FAILED(args->get_Source(source.out())) || !is_page_origin(source.utf8())) return S_OK;
                // The message in its JSON form, which keeps a NUL of the posted string as an
                // escape: the string form ends at the first NUL, and the bridge must see the
                // whole text to refuse it. A message that is no string is dropped.
                TaskString json;
                if (FAILED(args->get_WebMessageAsJson(json.out()))) return S_OK;
                const auto text = text_of_json_string(json.utf16());
                if (!text) return S_OK;
                window->m_hang_watch.page_answered();
                window->m_bridge->on_page_message(*text, window);
                return S_OK;
            })
            .Get(),
        &token);

    // The script interface must be in place before the first document is created. The
    // handler only records the answer: one that comes after the wait has ended changes
    // nothing, and the controller goes with the window's frame.
    if (context.script_interface) {
        auto added = std::make_shared<std::pair<bool, HRESULT>>(false, E_PENDING);
        hr = m_web_view->AddScriptToExecuteOnDocumentCreated(
            to_wide(script_interface_source()).c_str(),
            make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                [added](HRESULT result, LPCWSTR) {
                    *added = {true, result};
                    return S_OK;
                })
                .Get());
        if (FAILED(hr)) return std::unexpected(hresult_text("cannot add the script interface", hr));
        if (auto waited = wait_for_engine([&] { return added->first; }, limit,
                                          "the web view did not confirm its script interface", "the loop ended");
            !waited) {
            return waited;
        }
        if (FAILED(added->second)) return std::unexpected(hresult_text("cannot add the script interface", added->second));
    }

    if (FAILED(hr = m_web_view->Navigate(to_wide(page_url(m_settings.page)).c_str()))) {
        return std::unexpected(hresult_text("cannot open the page", hr));
    }
    return {};
}

void WebViewWindow::post_to_page(const std::string& text) {
    if (m_web_view) m_web_view->PostWebMessageAsString(to_wide(text).c_str());
}

void WebViewWindow::fit_web_view() {
    const HWND hwnd = m_hwnd.load();
    if (!m_controller || !hwnd) return;
    RECT client{};
    GetClientRect(hwnd, &client);
    m_controller->put_Bounds(client);
}

// Once the frame is on the screen: a web view made inside a hidden frame may keep a blank
// picture and ignore input after the frame is shown, until its bounds are set again and
// it hears that its parent moved.
void WebViewWindow::refresh_web_view() {
    if (!m_controller) return;
    m_controller->put_IsVisible(TRUE);
    fit_web_view();
    m_controller->NotifyParentWindowPositionChanged();
}

// Armed once, by the first load that completes: navigations the window refuses also
// complete, and must not put the showing off again and again.
void WebViewWindow::arm_show_unasked() {
    const HWND hwnd = m_hwnd.load();
    if (!hwnd || m_shown || m_web_view_ended || m_show_unasked_armed) return;
    m_show_unasked_armed = true;
    // The page has loaded: from now on the window waits for the page to ask.
    KillTimer(hwnd, kShowUnloadedTimer);
    if (m_settings.show_unasked_after.count() > 0) arm_show_timer(kShowUnaskedTimer, m_settings.show_unasked_after);
}

void WebViewWindow::arm_show_timer(UINT_PTR timer, std::chrono::milliseconds after) {
    const auto ms = std::clamp<std::int64_t>(after.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    if (!SetTimer(m_hwnd.load(), timer, static_cast<UINT>(ms), nullptr)) {
        // Without a timer the window is shown now rather than perhaps never.
        static_cast<void>(show());
        static_cast<void>(set_focus());
    }
}

// Once the window is shown, or left without its page, neither timer may fire: one that
// fired later would bring up a window that nobody can use.
void WebViewWindow::disarm_show_timers() {
    const HWND hwnd = m_hwnd.load();
    if (!hwnd) return;
    KillTimer(hwnd, kShowUnaskedTimer);
    KillTimer(hwnd, kShowUnloadedTimer);
}

// The kinds that leave the window without its page. Other processes (the GPU process,
// utility processes) are restarted by the engine, and the page goes on.
void WebViewWindow::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    std::string detail;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            detail = "the WebView2 browser process has ended unexpectedly";
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            detail = "the web view's page process has ended unexpectedly";
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            // Reported every few seconds while the page does not answer, and also when a
            // busy machine holds the page up for a moment: a page that hesitates, even
            // now and then for a whole run, goes on; only one stuck for good is gone.
            if (!m_hang_watch.report_unresponsive(PageHangWatch::Clock::now())) return;
            detail = "the web view's page has stopped responding";
            break;
        default: return;
    }
    if (m_web_view_ended || !m_hwnd.load()) return;
    m_web_view_ended = true;
    // A window not shown yet stays hidden: the application tells the user with a box of
    // its own, and an empty window behind it would only be in the way.
    disarm_show_timers();
    m_app.web_view_ended(*this, std::move(detail));
}

void WebViewWindow::focus_web_view() {
    if (m_controller) m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebViewWindow::emit(WindowEventKind kind, CloseRequest* request) {
    const auto& listener = m_app.parts().window_event_handler;
    if (!listener) return;
    WindowEvent event{kind, request};
    listener(*this, event);
}

LRESULT CALLBACK WebViewWindow::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* window = static_cast<WebViewWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        window->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<WebViewWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!window) return DefWindowProcW(hwnd, msg, wparam, lparam);
    return fatal_on_exception("the window's message handler", [&] { return window->handle(msg, wparam, lparam); });
}

LRESULT WebViewWindow::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
    const HWND hwnd = m_hwnd.load();
    switch (msg) {
        case WM_CLOSE: {
            CloseRequest request;
            emit(WindowEventKind::close_requested, &request);
            if (!request.prevented()) DestroyWindow(hwnd);
            return 0;
        }
        case WM_DESTROY:
            if (m_controller) m_controller->Close();
            m_controller.Reset();
            m_web_view.Reset();
            emit(WindowEventKind::destroyed);
            return 0;
        case WM_NCDESTROY: {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            m_hwnd = nullptr;
            // The app's reference may be the last one: nothing of this object is touched
            // after it lets go.
            auto keep = shared_from_this();
            m_app.forget(this);
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        }
        case WM_SIZE:
            fit_web_view();
            if (wparam != SIZE_MINIMIZED) emit(WindowEventKind::resized);
            return 0;
        case WM_MOVE:
            if (m_controller) m_controller->NotifyParentWindowPositionChanged();
            emit(WindowEventKind::moved);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wparam) != WA_INACTIVE) emit(WindowEventKind::focused);
            break;
        case WM_SETFOCUS:
            focus_web_view();
            return 0;
        case WM_TIMER:
            if (wparam != kShowUnaskedTimer && wparam != kShowUnloadedTimer) break;
            KillTimer(hwnd, wparam);
            if (!m_shown && !m_web_view_ended) {
                static_cast<void>(show());
                static_cast<void>(set_focus());
            }
            return 0;
        case WM_DPICHANGED: {
            // The system's suggestion keeps the inner size in logical units.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SYSCOMMAND: {
            const WPARAM command = wparam & 0xFFF0;
            if ((command == SC_MAXIMIZE && !m_settings.maximizable) || (command == SC_SIZE && !m_settings.resizable)) {
                return 0;
            }
            break;
        }
        case WM_NCLBUTTONDBLCLK:
            // A double click on the drag region does not maximize.
            if (wparam == HTCAPTION && !m_settings.maximizable) return 0;
            break;
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

std::expected<std::unique_ptr<App>, std::string> make_web_view_app(AppParts parts, Context context,
                                                                   ComPtr<ICoreWebView2Environment> environment,
                                                                   std::chrono::milliseconds answer_limit) {
    auto queue = MainQueue::create();
    if (!queue) return std::unexpected(queue.error());
    HICON icon = context.default_window_icon ? icon_from_rgba(*context.default_window_icon) : nullptr;
    return std::make_unique<WebViewApp>(std::move(parts), std::move(context), std::move(environment),
                                        std::move(*queue), icon, answer_limit);
}

}  // namespace webview2

std::expected<std::unique_ptr<App>, std::string> build_backend_app(AppParts parts, Context context) {
    using namespace webview2;
    if (parts.data_directory.empty()) return std::unexpected(std::string("no data folder for the web view"));

    // The web view lives in a single-threaded apartment on this, the main, thread, for
    // as long as the process runs.
    if (auto com = os::win32::com_init_result(); !com) {
        return std::unexpected("cannot initialise COM: " + com.error().text);
    }
    auto loader = load_webview2_loader(parts.data_directory);
    if (!loader) return std::unexpected(loader.error());
    auto environment = create_environment(*loader, kEngineAnswerLimit);
    if (!environment) return std::unexpected(environment.error());
    return make_web_view_app(std::move(parts), std::move(context), std::move(*environment), kEngineAnswerLimit);
}

}  // namespace zarvo::shell

// The WebView2 backend of the window shell, as far as it runs without the WebView2
// runtime (Wine has none): the page's origin and responses, the main thread's queue and
// the bounded waits of its message loop, the window's frame and icon, the build, which
// writes and loads the embedded loader and then fails to create the engine's
// environment, and the start-up waits for the engine driven through stand-ins of its
// interfaces. This program carries the loader resource as the setup does.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/env.hpp"
#include "os/win32/wide.hpp"
#include "os/win32/window_icon.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/app.hpp"
#include "shell/webview2/com_handler.hpp"
#include "shell/webview2/loader.hpp"
#include "shell/webview2/main_queue.hpp"
#include "shell/webview2/page_origin.hpp"
#include "shell/webview2/window_frame.hpp"
#include "support/host.hpp"
#include "support/task_calls.hpp"
#include "webview2_stubs.hpp"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using namespace shell::webview2;
using namespace std::chrono_literals;
using Microsoft::WRL::ComPtr;

TEST(PageOrigin, AssetKeysComeOnlyFromThePagesOrigin) {
    const struct {
        const char* uri;
        std::optional<std::string> key;
    } cases[] = {
        {"https://zarvo.localhost/index.html", "/index.html"},
        {"https://zarvo.localhost/fonts/inter-latin-opsz-normal.woff2", "/fonts/inter-latin-opsz-normal.woff2"},
        {"https://zarvo.localhost/app.js?v=2#top", "/app.js"},
        {"https://zarvo.localhost/style.css#x?y", "/style.css"},
        {"https://zarvo.localhost/", "/"},
        {"https://zarvo.localhost", "/"},
        {"https://zarvo.localhost/Index.html", "/Index.html"},  // keys are exact; the table decides
        {"https://zarvo.localhost.example/index.html", std::nullopt},
        {"https://zarvo.localhost:8080/index.html", std::nullopt},
        {"http://zarvo.localhost/index.html", std::nullopt},
        {"https://example.com/index.html", std::nullopt},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asset_key(c.uri), c.key) << c.uri;
        EXPECT_EQ(is_page_origin(c.uri), c.key.has_value()) << c.uri;
    }
    EXPECT_EQ(page_url("index.html"), "https://zarvo.localhost/index.html");
    EXPECT_TRUE(is_page_origin(page_url("index.html")));
}

TEST(PageOrigin, ResponsesCarryTypeAndPolicy) {
    const std::string csp = "default-src 'self'; connect-src 'none'";
    const struct {
        const char* key;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/fonts/jetbrains-mono-latin-400-normal.woff2", "font/woff2"},
        {"/fonts/LICENSE-Inter.txt", "text/plain; charset=utf-8"},
        {"/", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(response_headers(c.key, csp), std::string("Content-Type: ") + c.type +
                                                    "\r\nContent-Security-Policy: " + csp +
                                                    "\r\nX-Content-Type-Options: nosniff")
            << c.key;
    }
}

TEST(MainQueue, RunsEveryFunctionOnTheMainThreadInEachSendersOrder) {
    auto queue = MainQueue::create();
    ASSERT_TRUE(queue) << queue.error();
    constexpr int kSenders = 3, kEach = 500;
    const DWORD main_thread = GetCurrentThreadId();
    std::vector<std::vector<int>> ran(kSenders);  // touched on the main thread only
    std::size_t total = 0;
    bool off_main = false;

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                (*queue)->post([&, s, i] {
                    off_main |= GetCurrentThreadId() != main_thread;
                    ran[s].push_back(i);
                    ++total;
                });
            }
        });
    }
    // A function posted from the main thread itself, while the others run, also arrives.
    bool own = false;
    (*queue)->post([&] { own = true; });
    ASSERT_EQ(pump_messages_until([&] { return own && total == kSenders * kEach; }, 60s), PumpEnd::done);
    for (auto& t : senders) t.join();

    EXPECT_FALSE(off_main);
    for (int s = 0; s < kSenders; ++s) {
        if (ran[s].size() != static_cast<std::size_t>(kEach)) {
            ADD_FAILURE() << "sender " << s << ": " << ran[s].size() << " functions ran, want " << kEach;
            continue;
        }
        EXPECT_TRUE(std::ranges::is_sorted(ran[s])) << s;
        EXPECT_EQ(ran[s].back(), kEach - 1) << s;
    }
}

// A wait whose condition never holds ends when its limit has passed, also while a stream
// of messages keeps coming (each one dispatched), and a wait with nothing to do sleeps.
TEST(PumpMessages, AConditionThatNeverHoldsEndsWithTheLimit) {
    int asked = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pump_messages_until(
                  [&] {
                      ++asked;
                      return false;
                  },
                  500ms),
              PumpEnd::timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms) << "ended before its limit";
    // Asked once before the sleep and once after it (a stray message of the system's
    // now and then); a wait that spun would ask many thousands of times.
    EXPECT_LT(asked, 100) << "the wait spun instead of sleeping";

    auto queue = MainQueue::create();
    ASSERT_TRUE(queue) << queue.error();
    int runs = 0;
    bool streaming = true;
    std::function<void()> again = [&] {
        ++runs;
        if (streaming) (*queue)->post(again);
    };
    (*queue)->post(again);
    EXPECT_EQ(pump_messages_until([] { return false; }, 1s), PumpEnd::timed_out);
    EXPECT_GT(runs, 0) << "the queued message was not dispatched";
    streaming = false;
}

// The thread's messages made the condition hold: the wait ends through it, long before
// its limit. Messages posted from another thread once the wait has begun, a stream of
// messages each of which posts the next, and a timer's message.
TEST(PumpMessages, AMessageThatMakesTheConditionHoldEndsTheWait) {
    auto queue = MainQueue::create();
    ASSERT_TRUE(queue) << queue.error();

    {
        SCOPED_TRACE("posted from another thread while the wait runs");
        std::mutex mutex;
        std::condition_variable cv;
        bool waiting = false;
        bool set = false;  // main thread only
        std::thread poster([&] {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return waiting; });
            (*queue)->post([&] { set = true; });
        });
        const PumpEnd end = pump_messages_until(
            [&] {
                std::lock_guard guard(mutex);
                waiting = true;
                cv.notify_all();
                return set;
            },
            60s);
        poster.join();
        EXPECT_EQ(end, PumpEnd::done);
    }
    {
        SCOPED_TRACE("the 50th of a stream of messages");
        int runs = 0;
        std::function<void()> again = [&] {
            if (++runs < 50) (*queue)->post(again);
        };
        (*queue)->post(again);
        EXPECT_EQ(pump_messages_until([&] { return runs >= 50; }, 60s), PumpEnd::done);
    }
    {
        SCOPED_TRACE("a timer");
        static bool ticked;
        ticked = false;
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { ticked = true; });
        ASSERT_NE(timer, 0u);
        EXPECT_EQ(pump_messages_until([] { return ticked; }, 60s), PumpEnd::done);
        KillTimer(nullptr, timer);
    }
}

TEST(PumpMessages, TheQuitMessageEndsTheWaitAndStaysForTheOuterLoop) {
    PostQuitMessage(7);
    EXPECT_EQ(pump_messages_until([] { return false; }, 60s), PumpEnd::ended);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
}

TEST(WindowFrame, BorderlessFixedWindowIsABarePopupThatCanMinimize) {
    shell::WindowSettings settings;
    settings.decorations = false;
    settings.resizable = false;
    settings.maximizable = false;
    const FrameStyle frame = frame_style(settings);
    EXPECT_TRUE(frame.style & WS_POPUP);
    EXPECT_TRUE(frame.style & WS_MINIMIZEBOX);
    EXPECT_TRUE(frame.style & WS_SYSMENU);
    EXPECT_FALSE(frame.style & WS_CAPTION);
    EXPECT_FALSE(frame.style & WS_THICKFRAME);
    EXPECT_FALSE(frame.style & WS_MAXIMIZEBOX);

    settings.decorations = settings.resizable = settings.maximizable = true;
    const FrameStyle framed = frame_style(settings);
    EXPECT_EQ(framed.style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
    EXPECT_TRUE(framed.style & WS_THICKFRAME);
    EXPECT_TRUE(framed.style & WS_MAXIMIZEBOX);
}

TEST(WindowFrame, InnerSizeScalesWithTheMonitorAndIsCentred) {
    shell::WindowSettings settings;
    settings.inner_width = 880;
    settings.inner_height = 560;
    settings.decorations = settings.resizable = settings.maximizable = false;
    settings.centered = true;
    const FrameStyle frame = frame_style(settings);
    const struct {
        UINT dpi;
        RECT work;
        RECT expected;
    } cases[] = {
        {96, {0, 0, 1920, 1040}, {520, 240, 1400, 800}},
        {144, {0, 0, 2560, 1400}, {620, 280, 1940, 1120}},
        {120, {100, 50, 1380, 1074}, {190, 212, 1290, 912}},  // a work area that does not start at 0
        {96, {0, 0, 800, 600}, {-40, 20, 840, 580}},         // larger than the monitor: still centred
    };
    for (const auto& c : cases) {
        const RECT r = outer_rect(settings, frame, c.dpi, c.work);
        EXPECT_EQ(r.left, c.expected.left) << c.dpi;
        EXPECT_EQ(r.top, c.expected.top) << c.dpi;
        EXPECT_EQ(r.right, c.expected.right) << c.dpi;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.dpi;
    }
    settings.centered = false;
    const RECT corner = outer_rect(settings, frame, 96, RECT{100, 50, 1380, 1074});
    EXPECT_EQ(corner.left, 100);
    EXPECT_EQ(corner.top, 50);

    // With a frame the outer rectangle is larger than the inner size.
    settings.decorations = true;
    const RECT framed = outer_rect(settings, frame_style(settings), 96, RECT{0, 0, 1920, 1040});
    EXPECT_GT(framed.right - framed.left, 880);
    EXPECT_GT(framed.bottom - framed.top, 560);
}

TEST(WindowFrame, IconFromRgbaKeepsEveryPixel) {
    shell::RgbaImage image;
    image.width = 3;
    image.height = 2;
    for (std::uint8_t p = 0; p < 6; ++p) image.pixels.insert(image.pixels.end(), {p, std::uint8_t(p + 50), 200, std::uint8_t(40 * p + 5)});
    HICON icon = icon_from_rgba(image);
    ASSERT_NE(icon, nullptr);
    const auto back = os::win32::icon_pixels(icon);
    DestroyIcon(icon);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 3u);
    EXPECT_EQ(back->height, 2u);
    EXPECT_EQ(back->rgba, image.pixels);

    shell::RgbaImage short_of_pixels = image;
    short_of_pixels.pixels.pop_back();
    EXPECT_EQ(icon_from_rgba(short_of_pixels), nullptr);
}

// Under Wine there is no WebView2 runtime: the build gets as far as the environment.
class WebViewBuild : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / fs::path(u8"Zarvo-Веб-");
        m_dir += std::to_string(os::current_process_id()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
    }
    // The loaded loader cannot be deleted while this process runs; what can go, goes.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    fs::path m_dir;
};

TEST_F(WebViewBuild, LoadsTheLoaderThenReportsTheMissingRuntimeAndLeavesNothing) {
    if (!test::running_under_wine()) GTEST_SKIP() << "a WebView2 runtime may be installed here";
    for (bool folder_exists : {false, true}) {
        SCOPED_TRACE(folder_exists ? "folder there before" : "no folder before");
        if (folder_exists) fs::create_directories(m_dir);
        shell::Builder builder;
        builder.data_directory(test::utf8_of(m_dir));
        auto app = std::move(builder).build(shell::Context{});
        if (app) {
            ADD_FAILURE() << "an application was built without a WebView2 runtime";
            continue;
        }
        // The loader's own answer when it finds no runtime: the file is not found. Only
        // the loaded loader gives it this way.
        EXPECT_TRUE(app.error().starts_with("the WebView2 environment could not be created (HRESULT 0x80070002)"))
            << app.error();
        // The loader is unloaded and deleted, and the folder only when it was made here.
        EXPECT_EQ(GetModuleHandleW((m_dir / "WebView2Loader.dll").c_str()), nullptr);
        EXPECT_FALSE(fs::exists(m_dir / "WebView2Loader.dll"));
        EXPECT_EQ(fs::exists(m_dir), folder_exists);
    }
}

// A stand-in for the loader's environment factory: it notes which override variables the
// process still had when it was called, and either refuses at once (as without a
// runtime) or starts, lets the runtime write into its data folder and answers a failure
// later through the completion (as a runtime that is installed but broken).
// With `never_answer` it starts and keeps the completion without ever calling it (as a
// host whose answer never comes), for the test to call late.
struct StandInFactory {
    static inline MainQueue* queue = nullptr;
    static inline bool answer_later = false;
    static inline bool never_answer = false;
    static inline ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> kept;
    static inline std::vector<std::string> variables_seen;

    static HRESULT STDAPICALLTYPE create(PCWSTR, PCWSTR data_folder, ICoreWebView2EnvironmentOptions*,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        for (const std::string_view name : kEngineOverrideVariables) {
            if (os::get_env(name)) variables_seen.emplace_back(name);
        }
        if (never_answer) {
            kept = done;
            return S_OK;
        }
        if (!answer_later) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        const fs::path runtime_data = fs::path(data_folder) / "EBWebView";
        fs::create_directories(runtime_data);
        std::ofstream(runtime_data / "Local State") << "{}";
        Microsoft::WRL::ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
        queue->post([handler] { handler->Invoke(E_FAIL, nullptr); });
        return S_OK;
    }
};

TEST_F(WebViewBuild, EnvironmentIsMadeWithoutOverridesAndAFailureLeavesNothing) {
    auto queue = MainQueue::create();
    ASSERT_TRUE(queue) << queue.error();
    StandInFactory::queue = queue->get();
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "failure answered later" : "refused at once");
        [&] {  // a failed ASSERT ends this case only
            std::vector<std::unique_ptr<test::ScopedEnv>> overrides;
            for (const std::string_view name : kEngineOverrideVariables) {
                overrides.push_back(std::make_unique<test::ScopedEnv>(name, "--remote-debugging-port=9222"));
            }
            StandInFactory::answer_later = later;
            StandInFactory::variables_seen.clear();

            auto loader = load_webview2_loader(test::utf8_of(m_dir));
            ASSERT_TRUE(loader) << loader.error();
            const fs::path dll = m_dir / "WebView2Loader.dll";
            ASSERT_NE(GetModuleHandleW(dll.c_str()), nullptr);
            loader->create = &StandInFactory::create;
            auto environment = create_environment(*loader);

            ASSERT_FALSE(environment);
            const std::string expected = std::string("the WebView2 environment could not be created (HRESULT ") +
                                         (later ? "0x80004005)" : "0x80070002)");
            EXPECT_TRUE(environment.error().starts_with(expected)) << environment.error();
            EXPECT_EQ(StandInFactory::variables_seen, std::vector<std::string>{})
                << "set when the environment was made";
            for (const std::string_view name : kEngineOverrideVariables)
                EXPECT_EQ(os::get_env(name), std::nullopt) << name;
            // The folder was made for this run: it goes with the loader and what the runtime
            // wrote there.
            EXPECT_EQ(GetModuleHandleW(dll.c_str()), nullptr);
            EXPECT_FALSE(fs::exists(m_dir));
        }();
    }
    StandInFactory::queue = nullptr;
}

// A stand-in object of the engine on the test's stack: it counts its references, so that
// a test sees whether anybody still holds it, and records the calls a test looks at.
template <class Stub>
class StandIn : public Stub {
public:
    using Interface = typename Stub::Interface;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query_single_interface<Interface>(this, iid, out);
    }
    // 1 when only the test holds it.
    ULONG refs() const { return m_refs; }
    std::vector<std::string> calls;

private:
    ULONG m_refs = 1;
};

TEST_F(WebViewBuild, AnEnvironmentThatNeverAnswersEndsTheWaitAndALateOneIsReleased) {
    StandInFactory::never_answer = true;
    auto loader = load_webview2_loader(test::utf8_of(m_dir));
    ASSERT_TRUE(loader) << loader.error();
    const fs::path dll = m_dir / "WebView2Loader.dll";
    loader->create = &StandInFactory::create;

    auto environment = create_environment(*loader, 300ms);
    ASSERT_FALSE(environment);
    EXPECT_EQ(environment.error(), "the WebView2 environment did not answer within 300 ms");
    // The loader may still answer: it stays loaded, with its file.
    EXPECT_NE(GetModuleHandleW(dll.c_str()), nullptr);
    EXPECT_TRUE(fs::exists(dll));

    // The answer comes after all: the environment is not kept.
    ASSERT_TRUE(StandInFactory::kept);
    StandIn<test::ICoreWebView2EnvironmentStub> late;
    EXPECT_EQ(StandInFactory::kept->Invoke(S_OK, &late), S_OK);
    EXPECT_EQ(late.refs(), 1u) << "a late environment was kept";
    StandInFactory::kept.Reset();
    StandInFactory::never_answer = false;
    // Nothing is under way any more, as this test knows; the loader goes with its folder.
    loader->discard();
}

TEST_F(WebViewBuild, ReportsAFolderThatCannotBeMade) {
    // A file stands where the folder's parent should be.
    fs::create_directories(m_dir);
    std::ofstream(m_dir / "file") << "x";
    shell::Builder builder;
    builder.data_directory(test::utf8_of(m_dir / "file" / "data"));
    auto app = std::move(builder).build(shell::Context{});
    ASSERT_FALSE(app);
    EXPECT_TRUE(app.error().starts_with("cannot create the folder ")) << app.error();
}

TEST_F(WebViewBuild, NeedsADataFolder) {
    auto app = shell::Builder().build(shell::Context{});
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "no data folder for the web view");
}

// Stand-ins of the engine for a window's start-up: the controller's web view and its
// settings, the controller, and the environment that makes it. Each answer (the
// controller's, the script interface's) comes at once, inside the call that asks for
// it; through a queue, as the engine posts its answers; or never, kept for the test to
// give late.
enum class Answer { at_once, posted, never };

struct StandInSettings : StandIn<test::ICoreWebView2SettingsStub> {};

struct StandInWebView : StandIn<test::ICoreWebView2Stub> {
    Answer script_answer = Answer::at_once;
    MainQueue* queue = nullptr;
    StandInSettings settings;
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> script_added;

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        settings.AddRef();
        *out = &settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        calls.emplace_back("AddScriptToExecuteOnDocumentCreated");
        script_added = handler;
        if (script_answer == Answer::at_once) handler->Invoke(S_OK, L"script");
        if (script_answer == Answer::posted) queue->post([handler = script_added] { handler->Invoke(S_OK, L"script"); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        calls.push_back("Navigate " + os::win32::from_wide_lossy(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken*) override {
        message_received = handler;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        to_page.push_back(os::win32::from_wide_lossy(text));
        return S_OK;
    }

    ComPtr<ICoreWebView2WebMessageReceivedEventHandler> message_received;
    std::vector<std::string> to_page;  // what the window posted to its page
};

struct StandInController : StandIn<test::ICoreWebView2ControllerStub> {
    StandInWebView web_view;

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        calls.emplace_back("get_CoreWebView2");
        web_view.AddRef();
        *out = &web_view;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override {
        calls.emplace_back("put_IsVisible");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override {
        calls.emplace_back("put_Bounds");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        calls.emplace_back("Close");
        return S_OK;
    }
};

struct StandInEnvironment : StandIn<test::ICoreWebView2EnvironmentStub> {
    Answer controller_answer = Answer::at_once;
    MainQueue* queue = nullptr;
    StandInController* controller = nullptr;
    HWND parent = nullptr;
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controller_made;

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent_window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        parent = parent_window;
        controller_made = handler;
        if (controller_answer == Answer::at_once) handler->Invoke(S_OK, controller);
        if (controller_answer == Answer::posted) {
            queue->post([handler = controller_made, c = controller] { handler->Invoke(S_OK, c); });
        }
        return S_OK;
    }
};

// The backend's application over the stand-in environment. Members in this order: the
// application goes first, then what it may still hold.
class WebViewStart : public ::testing::Test {
protected:
    void SetUp() override {
        // Wine without a display makes no top-level window. ctest runs these tests a second
        // time in a desktop of Wine's null display driver (test_win_webview2/desktop).
        const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        if (!probe) GTEST_SKIP() << "no top-level window can be made here";
        DestroyWindow(probe);
        auto queue = MainQueue::create();
        ASSERT_TRUE(queue) << queue.error();
        m_answers = std::move(*queue);
        m_environment.queue = m_answers.get();
        m_environment.controller = &m_controller;
        m_controller.web_view.queue = m_answers.get();
    }
    // A test that closes its window leaves the loop's quit message in the thread's queue;
    // it must not end the next test's waits.
    void TearDown() override { quit_posted(); }

    std::unique_ptr<shell::App> start(std::chrono::milliseconds answer_limit) {
        shell::AppParts parts;
        parts.invoke_handler = m_invoke;
        parts.window_event_handler = [this](shell::Window&, shell::WindowEvent& event) {
            m_events.push_back(event.kind);
        };
        auto app = make_web_view_app(std::move(parts), shell::Context{}, ComPtr<ICoreWebView2Environment>(&m_environment),
                                     answer_limit);
        EXPECT_TRUE(app) << app.error();
        return app ? std::move(*app) : nullptr;
    }

    static shell::WindowSettings settings() {
        shell::WindowSettings s;
        s.label = "setup";
        s.page = "index.html";
        s.visible = false;
        return s;
    }

    // The quit message the loop would end with, taken from the queue.
    static bool quit_posted() {
        MSG msg;
        return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
    }

    StandInController m_controller;
    StandInEnvironment m_environment;
    std::unique_ptr<MainQueue> m_answers;
    std::vector<shell::WindowEventKind> m_events;
    shell::InvokeHandler m_invoke;
};

// The engine answers, through its queue: the window is built and its page opened.
TEST_F(WebViewStart, AWindowIsBuiltWhenTheEngineAnswers) {
    m_environment.controller_answer = Answer::posted;
    m_controller.web_view.script_answer = Answer::posted;
    auto app = start(60s);
    ASSERT_TRUE(app);
    auto window = app->create_window(settings());
    ASSERT_TRUE(window) << window.error();
    EXPECT_EQ(m_controller.web_view.calls,
              (std::vector<std::string>{"AddScriptToExecuteOnDocumentCreated", "Navigate https://zarvo.localhost/index.html"}));
    EXPECT_TRUE(IsWindow(m_environment.parent));

    // Closed, it takes its controller with it, and the loop is asked to end.
    ASSERT_TRUE((*window)->close());
    EXPECT_EQ(pump_messages_until([&] { return !IsWindow(m_environment.parent); }, 60s), PumpEnd::done);
    EXPECT_EQ(m_controller.calls.back(), "Close");
    EXPECT_TRUE(quit_posted());
}

// The controller, or the confirmation of the script interface, never comes: the window
// is not built, its frame is gone, and the loop goes on to report it. The answer that
// comes late changes nothing: a controller is closed at once and not kept, and nothing
// of the window is touched.
TEST_F(WebViewStart, AStartUpWaitEndsWithItsLimitAndALateAnswerChangesNothing) {
    const struct {
        const char* step;
        Answer controller, script;
        const char* error;
    } cases[] = {
        {"controller", Answer::never, Answer::at_once, "the web view's controller did not answer within 300 ms"},
        {"script interface", Answer::at_once, Answer::never,
         "the web view did not confirm its script interface within 300 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        StandInController controller;
        m_environment.controller = &controller;
        m_environment.controller_answer = c.controller;
        controller.web_view.script_answer = c.script;
        m_events.clear();
        auto app = start(300ms);
        [&] {  // a failed ASSERT ends this case only
            ASSERT_TRUE(app);

            auto window = app->create_window(settings());
            ASSERT_FALSE(window);
            EXPECT_EQ(window.error(), c.error);
            EXPECT_FALSE(IsWindow(m_environment.parent)) << "the frame of a window that is not built stayed";
            ASSERT_FALSE(m_events.empty());
            EXPECT_EQ(m_events.back(), shell::WindowEventKind::destroyed);
            const std::vector<shell::WindowEventKind> events_before = m_events;
            EXPECT_FALSE(quit_posted()) << "the loop was asked to end before the failure was reported";

            std::vector<std::string> calls_before = controller.calls;
            if (c.controller == Answer::never) {
                ASSERT_TRUE(m_environment.controller_made);
                EXPECT_EQ(calls_before, std::vector<std::string>{});
                EXPECT_EQ(m_environment.controller_made->Invoke(S_OK, &controller), S_OK);
                EXPECT_EQ(controller.calls, std::vector<std::string>{"Close"});
                EXPECT_EQ(controller.refs(), 1u) << "a late controller was kept";
            } else {
                // The controller that did answer was closed with the frame.
                EXPECT_EQ(calls_before.back(), "Close");
                ASSERT_TRUE(controller.web_view.script_added);
                EXPECT_EQ(controller.web_view.script_added->Invoke(S_OK, L"script"), S_OK);
                EXPECT_EQ(controller.calls, calls_before);
                EXPECT_EQ(controller.web_view.calls, std::vector<std::string>{"AddScriptToExecuteOnDocumentCreated"})
                    << "the page was opened";
                EXPECT_EQ(controller.web_view.refs(), 1u) << "the web view was kept";
            }
            EXPECT_EQ(m_events, events_before) << "the window heard of the late answer";
        }();
        app.reset();
        m_environment.controller_made.Reset();
        controller.web_view.script_added.Reset();
        m_environment.controller = &m_controller;
    }
}

// A message as the engine hands it over: where it came from, its JSON form, and its
// string form, which the engine gives as a C string and so cut at the first NUL (none
// when the message is no string).
struct StandInMessage : StandIn<test::ICoreWebView2WebMessageReceivedEventArgsStub> {
    std::wstring source, json;
    std::optional<std::wstring> string;

    static HRESULT give(const std::wstring& text, LPWSTR* out) {
        const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!*out) return E_OUTOFMEMORY;
        std::copy_n(text.c_str(), text.size() + 1, *out);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(source, out); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
        calls.emplace_back("get_WebMessageAsJson");
        return give(json, out);
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        calls.emplace_back("TryGetWebMessageAsString");
        if (!string) return E_INVALIDARG;
        return give(string->substr(0, string->find(L'\0')), out);
    }
};

// A string the page posts, as the engine hands it over.
StandInMessage posted_string(const std::string& text) {
    StandInMessage message;
    message.source = os::win32::to_wide(page_url("index.html"));
    message.json = os::win32::to_wide(nlohmann::json(text).dump());
    message.string = os::win32::to_wide(text);
    return message;
}

// What the page posts reaches the bridge whole, NUL characters and all, so that the
// bridge's rules hold as on every backend; a message that is no string is dropped, and
// one from another origin is not even read.
TEST_F(WebViewStart, APostedMessageReachesTheBridgeWhole) {
    std::vector<std::string> commands;
    m_invoke = [&](shell::Invocation&& call) {
        commands.push_back(call.command);
        call.responder.resolve("true");
        return true;
    };
    auto app = start(60s);
    ASSERT_TRUE(app);
    auto window = app->create_window(settings());
    ASSERT_TRUE(window) << window.error();
    StandInWebView& web_view = m_controller.web_view;
    ASSERT_TRUE(web_view.message_received) << "the window listens to no messages";

    const std::wstring page = os::win32::to_wide(page_url("index.html"));
    StandInMessage object = posted_string("");
    object.json = LR"({"id":4,"cmd":"boot"})";
    object.string.reset();
    StandInMessage foreign = posted_string(R"({"id":5,"cmd":"boot"})");
    foreign.source = L"https://example.com/index.html";

    using namespace std::string_literals;
    const struct {
        const char* name;
        StandInMessage message;
        std::vector<std::string> commands;
        std::vector<std::string> answers;  // posted to the page
    } cases[] = {
        {"a call", posted_string(R"({"id":1,"cmd":"boot"})"), {"boot"}, {R"({"answer":1,"ok":true,"value":true})"}},
        {"a call, a NUL and more", posted_string("{\"id\":2,\"cmd\":\"boot\"}\0{\"more\":1}"s), {},
         {R"({"answer":2,"ok":false,"value":"unreadable call: a NUL character at byte 21"})"}},
        {"a call of 2 MB",
         posted_string(R"({"id":3,"cmd":"boot","args":{"pad":")" + std::string(2'000'000, 'x') + "\"}}"), {},
         {R"x({"answer":3,"ok":false,"value":"unreadable call: too long (more than 1048576 bytes)"})x"}},
        {"an object, not a string", object, {}, {}},
        {"from another origin", foreign, {}, {}},
    };
    const std::string next_answer = R"({"answer":99,"ok":true,"value":true})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        commands.clear();
        web_view.to_page.clear();
        StandInMessage message = c.message;
        EXPECT_EQ(web_view.message_received->Invoke(&web_view, &message), S_OK);
        // A call after it: answers come in the order of their calls, so once this one is
        // answered, any answer to the message has come too.
        StandInMessage next = posted_string(R"({"id":99,"cmd":"next"})");
        web_view.message_received->Invoke(&web_view, &next);
        EXPECT_EQ(pump_messages_until([&] { return std::ranges::count(web_view.to_page, next_answer) > 0; }, 60s),
                  PumpEnd::done);

        std::vector<std::string> answers = c.answers, called = c.commands;
        answers.push_back(next_answer);
        called.emplace_back("next");
        EXPECT_EQ(web_view.to_page, answers);
        EXPECT_EQ(commands, called);
        EXPECT_EQ(message.refs(), 1u) << "the message was kept";
        if (message.source != page) EXPECT_EQ(message.calls, std::vector<std::string>{}) << "a foreign message was read";
    }

    ASSERT_TRUE((*window)->close());
    EXPECT_EQ(pump_messages_until([&] { return !IsWindow(m_environment.parent); }, 60s), PumpEnd::done);
}

// A fault inside a task ends only that task: the call it held is answered as dropped,
// and the calls after it are answered, one of them by a new task.
TEST_F(WebViewStart, AFaultInATaskEndsOnlyThatTask) {
    shell::InvokeHandler calls;
    m_invoke = [&](shell::Invocation&& call) { return calls(std::move(call)); };
    auto app = start(60s);
    ASSERT_TRUE(app);
    auto window = app->create_window(settings());
    ASSERT_TRUE(window) << window.error();
    StandInWebView& web_view = m_controller.web_view;
    ASSERT_TRUE(web_view.message_received) << "the window listens to no messages";

    for (const test::TaskFault& fault : test::task_faults()) {
        SCOPED_TRACE(fault.name);
        calls = test::task_calls(fault.raise);
        web_view.to_page.clear();
        const auto exchanges = test::task_fault_exchanges();
        for (const test::PageExchange& exchange : exchanges) {
            StandInMessage message = posted_string(exchange.call);
            web_view.message_received->Invoke(&web_view, &message);
            EXPECT_EQ(pump_messages_until(
                          [&] { return std::ranges::count(web_view.to_page, exchange.answer) > 0; }, 60s),
                      PumpEnd::done)
                << exchange.call;
        }
        EXPECT_EQ(web_view.to_page.size(), exchanges.size());
    }

    ASSERT_TRUE((*window)->close());
    EXPECT_EQ(pump_messages_until([&] { return !IsWindow(m_environment.parent); }, 60s), PumpEnd::done);
}

}  // namespace
}  // namespace zarvo

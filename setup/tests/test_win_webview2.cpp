// The WebView2 backend of the window shell, as far as it runs without the WebView2
// runtime (Wine has none): the page's origin and responses, the main thread's queue, the
// window's frame and icon, and the build, which writes and loads the embedded loader and
// then fails to create the engine's environment. This program carries the loader
// resource as the setup does.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "os/env.hpp"
#include "os/win32/window_icon.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/loader.hpp"
#include "shell/webview2/main_queue.hpp"
#include "shell/webview2/page_origin.hpp"
#include "shell/webview2/window_frame.hpp"
#include "support/host.hpp"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using namespace shell::webview2;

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
    ASSERT_TRUE(pump_messages_until([&] { return own && total == kSenders * kEach; }));
    for (auto& t : senders) t.join();

    EXPECT_FALSE(off_main);
    for (int s = 0; s < kSenders; ++s) {
        ASSERT_EQ(ran[s].size(), static_cast<std::size_t>(kEach)) << s;
        EXPECT_TRUE(std::ranges::is_sorted(ran[s])) << s;
        EXPECT_EQ(ran[s].back(), kEach - 1);
    }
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
        ASSERT_FALSE(app) << "an application was built without a WebView2 runtime";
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
struct StandInFactory {
    static inline MainQueue* queue = nullptr;
    static inline bool answer_later = false;
    static inline std::vector<std::string> variables_seen;

    static HRESULT STDAPICALLTYPE create(PCWSTR, PCWSTR data_folder, ICoreWebView2EnvironmentOptions*,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
        for (const std::string_view name : kEngineOverrideVariables) {
            if (os::get_env(name)) variables_seen.emplace_back(name);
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
        EXPECT_EQ(StandInFactory::variables_seen, std::vector<std::string>{}) << "set when the environment was made";
        for (const std::string_view name : kEngineOverrideVariables) EXPECT_EQ(os::get_env(name), std::nullopt) << name;
        // The folder was made for this run: it goes with the loader and what the runtime
        // wrote there.
        EXPECT_EQ(GetModuleHandleW(dll.c_str()), nullptr);
        EXPECT_FALSE(fs::exists(m_dir));
    }
    StandInFactory::queue = nullptr;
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

}  // namespace
}  // namespace zarvo

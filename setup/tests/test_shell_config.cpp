// The window's configuration: the embedded page, the generated context and the window
// settings, and the window run's close handling.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "app/gui.hpp"
#include "app/shell_config.hpp"

#ifndef ZARVO_UI_DIR
#error "ZARVO_UI_DIR names the page folder"
#endif

namespace zarvo {
namespace {

// Keys begin with '/', so appending one to ZARVO_UI_DIR gives the file's path. Binary mode keeps
// the bytes exact for the comparison. A file that will not open is reported, and the function
// returns an empty string.
std::string read_page_file(std::string_view rel) {
    std::ifstream in(std::string(ZARVO_UI_DIR) + std::string(rel), std::ios::binary);
    EXPECT_TRUE(in.good()) << rel;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The keys must match this list exactly, in this order, with no extra page files and none missing.
TEST(PageAssets, HoldExactlyThePageFiles) {
    const std::vector<std::string_view> expected = {
        "/app.js",
        "/fonts/LICENSE-Inter.txt",
        "/fonts/LICENSE-JetBrainsMono.txt",
        "/fonts/inter-cyrillic-opsz-normal.woff2",
        "/fonts/inter-latin-opsz-normal.woff2",
        "/fonts/jetbrains-mono-latin-400-normal.woff2",
        "/index.html",
        "/style.css",
    };
    const auto keys = page_asset_keys();
    EXPECT_EQ(std::vector<std::string_view>(keys.begin(), keys.end()), expected);
}

// Every embedded asset must equal its source file on disk. A key with no asset is reported and the
// loop moves on, so the other keys are still checked.
TEST(PageAssets, EachDecompressesToItsFileByteForByte) {
    for (std::string_view key : page_asset_keys()) {
        const auto bytes = page_asset(key);
        if (!bytes) {
            ADD_FAILURE() << key << ": no asset";
            continue;
        }
        EXPECT_EQ(*bytes, read_page_file(key)) << key;
    }
}

// Lookup is exact: a missing leading slash, another letter case, a trailing or doubled slash, a
// dot segment, a folder, the root and the empty key all miss.
TEST(PageAssets, KeysMatchExactly) {
    for (std::string_view key : {"index.html", "/INDEX.HTML", "/Index.html", "/favicon.ico", "/", "",
                                 "/fonts/", "/index.html/", "//index.html", "/./index.html"}) {
        EXPECT_FALSE(page_asset(key).has_value()) << key;
    }
}

TEST(GeneratedContext, CarriesTheConfiguration) {
    const shell::Context ctx = generate_context();
    EXPECT_EQ(ctx.product_name, "Zarvo Setup");
    EXPECT_EQ(ctx.main_binary_name, "zarvo-setup");
    EXPECT_EQ(ctx.identifier, "app.zarvo.setup");
    EXPECT_EQ(ctx.version, "1.0.1");
    EXPECT_EQ(ctx.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}));
    EXPECT_EQ(ctx.package.name, "Zarvo Setup");
    EXPECT_EQ(ctx.package.version.major, 1u);
    EXPECT_EQ(ctx.package.version.minor, 0u);
    EXPECT_EQ(ctx.package.version.patch, 1u);
    EXPECT_TRUE(ctx.package.version.pre_release.empty());
    EXPECT_TRUE(ctx.package.version.build.empty());
    EXPECT_TRUE(ctx.package.authors.empty());
    EXPECT_EQ(ctx.package.description, "Установщик Zarvo для Windows");
    EXPECT_EQ(ctx.package.crate_name, "zarvo-setup");
    // The page may load only its own scripts, fonts and stylesheets, images only from itself or
    // data: URLs, and may open no connections.
    EXPECT_EQ(ctx.content_security_policy,
              "default-src 'self'; connect-src 'none'; img-src 'self' data:; "
              "style-src 'self' 'unsafe-inline'; font-src 'self'");
    // A single capability, limited to the "setup" window, grants only start_dragging.
    ASSERT_EQ(ctx.capabilities.size(), 1u);
    EXPECT_EQ(ctx.capabilities[0].window_labels, std::vector<std::string>{"setup"});
    EXPECT_EQ(ctx.capabilities[0].permissions, std::vector<std::string>{"start_dragging"});
    EXPECT_TRUE(ctx.script_interface);
    ASSERT_TRUE(ctx.assets);
    // The context's asset callback must give the same answer as page_asset, including a miss for a
    // key without the leading slash.
    EXPECT_EQ(ctx.assets("/index.html"), page_asset("/index.html"));
    EXPECT_FALSE(ctx.assets("index.html").has_value());
}

TEST(GeneratedContext, DefaultIconIsAWholeRgbaImage) {
    const shell::Context ctx = generate_context();
    ASSERT_TRUE(ctx.default_window_icon.has_value());
    const shell::RgbaImage& icon = *ctx.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // An RGBA image holds four bytes per pixel: 32 * 32 * 4 = 4096.
    ASSERT_EQ(icon.pixels.size(), std::size_t{32} * 32 * 4);
    // Not a blank picture: some pixel is visible.
    bool visible = false;
    // The loop starts at index 3 and steps by 4, so it reads only alpha bytes. One non-zero alpha
    // is enough to make the icon visible.
    for (std::size_t i = 3; i < icon.pixels.size(); i += 4) visible = visible || icon.pixels[i] != 0;
    EXPECT_TRUE(visible);
}

// The refused cases are two or four numeric parts, a leading zero, a non-numeric part, an empty
// pre-release after '-', an empty identifier between dots, a negative part and empty text.
TEST(SemVer, ParsesOnlyVersions) {
    const struct {
        std::string_view text;
        bool ok;
        std::uint64_t major, minor, patch;
        std::string_view pre, build;
    } cases[] = {
        {"1.0.1", true, 1, 0, 1, "", ""},
        {"10.20.30-rc.1+b.7", true, 10, 20, 30, "rc.1", "b.7"},
        {"0.0.0+x", true, 0, 0, 0, "", "x"},
        {"1.0", false, 0, 0, 0, "", ""},
        {"1.0.1.0", false, 0, 0, 0, "", ""},
        {"01.0.1", false, 0, 0, 0, "", ""},
        {"1.0.x", false, 0, 0, 0, "", ""},
        {"1.0.1-", false, 0, 0, 0, "", ""},
        {"1.0.1-a..b", false, 0, 0, 0, "", ""},
        {"1.0.-1", false, 0, 0, 0, "", ""},
        {"", false, 0, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        const auto v = parse_semver(c.text);
        // A wrong accept or refuse is reported as what parse_semver did, and the field checks are
        // skipped for that case.
        if (v.has_value() != c.ok) {
            ADD_FAILURE() << c.text << (v ? ": read" : ": refused");
            continue;
        }
        if (!v) continue;
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
        EXPECT_EQ(v->pre_release, c.pre) << c.text;
        EXPECT_EQ(v->build, c.build) << c.text;
    }
}

TEST(SetupWindow, SettingsOfTheSetupWindow) {
    const shell::WindowSettings s = setup_window_settings("Установка Zarvo", "C:\\Temp\\Zarvo-Setup-WebView-42");
    EXPECT_EQ(s.label, "setup");
    EXPECT_EQ(s.page, "index.html");
    EXPECT_EQ(s.title, "Установка Zarvo");
    EXPECT_EQ(s.inner_width, 880);
    EXPECT_EQ(s.inner_height, 560);
    EXPECT_TRUE(s.centered);
    EXPECT_FALSE(s.resizable);
    EXPECT_FALSE(s.maximizable);
    EXPECT_FALSE(s.decorations);
    EXPECT_FALSE(s.visible);
    // Hidden until the page asks, but never for good: the shell shows it 5 s after load,
    // or 15 s after it was made when the page has not loaded by then.
    EXPECT_EQ(s.show_unasked_after, std::chrono::seconds(5));
    EXPECT_EQ(s.show_unloaded_after, std::chrono::seconds(15));
    // The data folder is passed through as given.
    EXPECT_EQ(s.user_data_dir, "C:\\Temp\\Zarvo-Setup-WebView-42");
}

// The process id is appended to "Zarvo-Setup-WebView-" inside the temp folder. A trailing
// backslash is not doubled, and a missing one is added: "C:\\Temp" with 7 gives
// "C:\\Temp\\Zarvo-Setup-WebView-7".
TEST(SetupWindow, DataFolderIsNamedAfterTheProcess) {
    EXPECT_EQ(webview_data_dir_for("C:\\Users\\u\\AppData\\Local\\Temp\\", 4242),
              "C:\\Users\\u\\AppData\\Local\\Temp\\Zarvo-Setup-WebView-4242");
    EXPECT_EQ(webview_data_dir_for("C:\\Temp", 7), "C:\\Temp\\Zarvo-Setup-WebView-7");
}

// A window whose every action succeeds and does nothing, with no native handle. It lets
// handle_window_event run without a real window.
class NoWindow final : public shell::Window {
public:
    const std::string& label() const override { return m_label; }
    shell::ShellResult show() override { return {}; }
    shell::ShellResult set_focus() override { return {}; }
    shell::ShellResult set_title(std::string_view) override { return {}; }
    shell::ShellResult minimize() override { return {}; }
    shell::ShellResult close() override { return {}; }
    void* native_handle() const override { return nullptr; }

private:
    std::string m_label = "setup";
};

TEST(WindowEvents, CloseIsRefusedOnlyWhileBusy) {
    const struct {
        shell::WindowEventKind kind;
        bool busy;
        bool refused;
    } cases[] = {
        {shell::WindowEventKind::close_requested, false, false},
        {shell::WindowEventKind::close_requested, true, true},
        {shell::WindowEventKind::focused, true, false},
        {shell::WindowEventKind::destroyed, true, false},
        {shell::WindowEventKind::moved, true, false},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh Shared, so cancel_requested starts false. busy is set directly,
        // and exchange's old value is discarded.
        Shared shared(std::make_shared<const SetupContext>(), "en", "C:\\Temp\\d", false);
        static_cast<void>(shared.busy.exchange(c.busy));
        NoWindow window;
        shell::CloseRequest request;
        shell::WindowEvent event{c.kind, &request};
        handle_window_event(shared, window, event);
        // Only close_requested while busy is prevented. That same case alone raises
        // cancel_requested, and busy itself is left unchanged in every case.
        EXPECT_EQ(request.prevented(), c.refused) << static_cast<int>(c.kind) << " busy " << c.busy;
        EXPECT_EQ(shared.cancel_requested.load(), c.refused) << static_cast<int>(c.kind) << " busy " << c.busy;
        EXPECT_EQ(shared.busy.load(), c.busy);
    }
}

}  // namespace
}  // namespace zarvo

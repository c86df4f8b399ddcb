// The folder dialog of `pick_dir` in a real (virtual) display, called from a task thread
// with the setup's window as its owner, titled in the window's language and opened at the
// nearest existing folder; accepting it answers that folder with "Zarvo" appended.
//
// Twin: GTK's folder chooser, opened once on the thread that runs GTK. Needs a display
// (ctest runs it under xvfb-run); skipped without.
//
// Windows: the common item dialog as Wine draws it, modal to a real window of the test's
// thread, which pumps its messages as the setup's main thread does. A driver outside
// the process (pick_dir_wine.py) starts the display and presses the keys: before each call
// the test writes to the file ZARVO_PICK_DIR_CUE names the call's number, the dialog's
// title and the keys to press. Skipped without that driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "os/env.hpp"
#include "os/text.hpp"
#include "support/host.hpp"
#else
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "os/posix/sim.hpp"
#include "support/host.hpp"
#endif

#include "engine/i18n.hpp"
#include "os/fs.hpp"
#include "support/shell_double.hpp"
#include "support/test_machine.hpp"

namespace zarvo {
namespace {

using test::Answer;

class PickDirWindowTest : public test::TestMachine {};

#ifndef _WIN32
// GTK's chooser notes the folders it shows in recently-used.xbel below XDG_DATA_HOME and
// keeps its settings below XDG_CONFIG_HOME: this program gives GTK a home of its own in
// the temp folder, named before GTK first reads it and removed after the last test.
class OwnHome : public ::testing::Environment {
public:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/zarvo-gtk-home-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot create " << pattern;
        m_home = pattern;
        const struct {
            const char* name;
            const char* below;
        } folders[] = {{"HOME", ""},
                       {"XDG_CONFIG_HOME", "/.config"},
                       {"XDG_DATA_HOME", "/.local/share"},
                       {"XDG_CACHE_HOME", "/.cache"},
                       {"XDG_STATE_HOME", "/.local/state"}};
        for (const auto& f : folders) ASSERT_TRUE(test::set_env(f.name, m_home.string() + f.below)) << f.name;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_home, ec);
    }

private:
    std::filesystem::path m_home;
};

[[maybe_unused]] const auto* const own_home = ::testing::AddGlobalTestEnvironment(new OwnHome);

struct Watch {
    test::Page::Call call;
    GMainLoop* loop = nullptr;
    std::set<GtkWidget*> dialogs;
    std::string title;
    std::string folder;  // the folder shown when the dialog was found
    bool answered = false;
    int polls = 0;
    bool cancel = false;  // cancel every dialog at once instead of accepting it
};

gboolean poll(gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    // About five minutes: a dialog that never shows fails the test instead of hanging it.
    if (++watch->polls > 6000) {
        g_main_loop_quit(watch->loop);
        return G_SOURCE_REMOVE;
    }
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        GtkWidget* widget = GTK_WIDGET(w->data);
        if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
        watch->dialogs.insert(widget);
        if (watch->cancel) {
            gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
            continue;
        }
        // The chooser loads its folder after it is shown; it is accepted once it has.
        gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(widget));
        if (folder != nullptr && watch->folder.empty()) {
            watch->title = gtk_window_get_title(GTK_WINDOW(widget));
            watch->folder = folder;
            gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
        }
        g_free(folder);
    }
    g_list_free(windows);
    std::lock_guard lock(*watch->call.mutex);
    if (watch->call.answer->has_value()) {
        g_main_loop_quit(watch->loop);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// Calls `pick_dir` with `current` and runs GTK's loop on this thread, as the window's
// main thread runs it, until the call is answered: a dialog that shows is accepted once
// it has loaded its folder, or cancelled at once when `cancel` is set.
Watch pick(test::Page& p, const std::string& current, bool cancel = false) {
    GMainContext* main_context = g_main_context_default();
    EXPECT_TRUE(g_main_context_acquire(main_context));
    Watch watch{p.call("pick_dir", {{"current", current}})};
    watch.cancel = cancel;
    EXPECT_TRUE(watch.call.handled);
    watch.loop = g_main_loop_new(main_context, FALSE);
    g_timeout_add(50, poll, &watch);
    g_main_loop_run(watch.loop);
    g_main_loop_unref(watch.loop);
    g_main_context_release(main_context);
    return watch;
}

bool has_display() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0' && gtk_init_check(nullptr, nullptr);
}
#endif

#ifdef _WIN32
// What the driver presses in one call's dialog, and the folder answered: relative to the
// folder the dialog opened at, or none.
struct DialogCase {
    const char* name;
    const char* keys;  // xdotool commands, separated by " ; "
    std::optional<std::string> chosen;
};

// The setup's window on this thread: it records whether the dialog made it modal.
bool g_owner_disabled = false;

LRESULT CALLBACK owner_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_ENABLE && !wparam) g_owner_disabled = true;
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND make_owner() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = owner_proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    cls.lpszClassName = L"ZarvoPickDirOwner";
    RegisterClassW(&cls);
    const HWND hwnd = CreateWindowExW(0, cls.lpszClassName, L"Zarvo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 880, 560,
                                      nullptr, nullptr, cls.hInstance, nullptr);
    if (hwnd) UpdateWindow(hwnd);
    return hwnd;
}

// The dialog a task of this process shows: the foreground window of another thread of
// ours, once the keyboard focus is inside it, so that keys pressed now reach it; null
// until then.
HWND ready_dialog() {
    const HWND front = GetForegroundWindow();
    if (front == nullptr) return nullptr;
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(front, &process);
    if (process != GetCurrentProcessId() || thread == GetCurrentThreadId()) return nullptr;
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    if (!GetGUIThreadInfo(thread, &gui)) return nullptr;
    if (gui.hwndFocus == nullptr || !IsChild(front, gui.hwndFocus)) return nullptr;
    return front;
}

std::string window_title(HWND hwnd) {
    wchar_t title[256] = {};
    GetWindowTextW(hwnd, title, 256);
    return text::from_utf16(reinterpret_cast<const char16_t*>(title));
}

// Runs this thread's messages until the call is answered, as the setup's main thread runs
// its loop while a task shows the dialog; `idle` runs between the rounds. False when no
// answer came in about five minutes: a dialog that never shows or is never answered fails
// the test instead of hanging it.
bool pump_until_answered(const test::Page::Call& call, const std::function<void()>& idle) {
    for (int polls = 0; polls < 6000; ++polls) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        {
            std::lock_guard lock(*call.mutex);
            if (call.answer->has_value()) return true;
        }
        idle();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return false;
}
#endif

TEST_F(PickDirWindowTest, DialogOpensOnceAtTheNearestFolderAndAnswersItsChoice) {
#ifdef _WIN32
    const std::optional<std::string> cue = os::get_env("ZARVO_PICK_DIR_CUE");
    if (!cue) GTEST_SKIP() << "the dialog needs its driver, pick_dir_wine.py";
    const std::string games = dir("Игры");
    dir("Игры\\Chosen");
    const HWND owner = make_owner();
    ASSERT_NE(owner, nullptr) << GetLastError();
    test::Page p(context(), "ru", false, owner);

    // A name typed in the dialog is a folder inside the one it opened at.
    const DialogCase cases[] = {
        {"a folder typed by name", "type Chosen ; key Return", "Chosen"},
        {"cancelled", "key Escape", std::nullopt},
    };
    int number = 0;
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        g_owner_disabled = false;
        std::set<HWND> dialogs;
        std::string title;
        HWND dialog_owner = nullptr;
        test::Page::Call call = p.call("pick_dir", {{"current", os::join(games, "Zarvo\\Deeper")}});
        EXPECT_TRUE(call.handled);
        const bool answered = pump_until_answered(call, [&] {
            const HWND dialog = ready_dialog();
            if (dialog == nullptr || !dialogs.insert(dialog).second) return;
            title = window_title(dialog);
            dialog_owner = GetWindow(dialog, GW_OWNER);
            // The driver's turn: it finds the dialog by its title and presses the keys.
            std::ofstream out(test::native_path(*cue), std::ios::binary | std::ios::trunc);
            out << number << '\n' << title << '\n' << c.keys << '\n';
        });
        ASSERT_TRUE(answered) << "no answer: the dialog did not show, or was not answered";
        EXPECT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(title, tr("ru", "dir.pick"));
        const std::string expected =
            c.chosen ? test::json_text(os::join(os::join(games, *c.chosen), "Zarvo")) : "null";
        EXPECT_EQ(call.get(), (Answer{shell::Outcome::resolved, expected}));
        // Owned by the setup's window and modal to it while it was up, and the window
        // usable again after.
        EXPECT_EQ(dialog_owner, owner);
        EXPECT_TRUE(g_owner_disabled);
        EXPECT_TRUE(IsWindowEnabled(owner));
    }
    DestroyWindow(owner);
#else
    if (!has_display()) GTEST_SKIP() << "no display";
    const std::string games = dir("Игры");
    test::Page p(context(), "ru");
    const Watch watch = pick(p, os::join(games, "Zarvo\\Deeper"));

    EXPECT_EQ(watch.dialogs.size(), 1u);
    EXPECT_EQ(watch.title, tr("ru", "dir.pick"));
    EXPECT_EQ(watch.folder, os::sim::to_host(games)->native());
    EXPECT_EQ(watch.call.get(), (Answer{shell::Outcome::resolved, test::json_text(os::join(games, "Zarvo"))}));
#endif
}

// A folder text longer than the longest path Windows takes (32,767 UTF-16 units) names
// nothing to pick from: the answer is null, and no dialog opens.
TEST_F(PickDirWindowTest, TextLongerThanAnyPathAnswersNullWithoutADialog) {
    std::string current = dir("Игры");
    while (current.size() < 32800) current += "\\a";  // well past it: the base has few two-byte letters
#ifdef _WIN32
    const std::optional<std::string> cue = os::get_env("ZARVO_PICK_DIR_CUE");
    if (!cue) GTEST_SKIP() << "the dialog needs its driver, pick_dir_wine.py";
    const HWND owner = make_owner();
    ASSERT_NE(owner, nullptr) << GetLastError();
    test::Page p(context(), "en", false, owner);
    std::set<HWND> dialogs;
    test::Page::Call call = p.call("pick_dir", {{"current", current}});
    EXPECT_TRUE(call.handled);
    const bool answered = pump_until_answered(call, [&] {
        const HWND dialog = ready_dialog();
        if (dialog == nullptr || !dialogs.insert(dialog).second) return;
        // A dialog that should not be there is cancelled by the driver, so the test ends.
        std::ofstream out(test::native_path(*cue), std::ios::binary | std::ios::trunc);
        out << 100 << '\n' << window_title(dialog) << '\n' << "key Escape" << '\n';
    });
    DestroyWindow(owner);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(call.get(), (Answer{shell::Outcome::resolved, "null"}));
#else
    if (!has_display()) GTEST_SKIP() << "no display";
    test::Page p(context(), "en");
    const Watch watch = pick(p, current, true);

    EXPECT_TRUE(watch.dialogs.empty());
    EXPECT_EQ(watch.call.get(), (Answer{shell::Outcome::resolved, "null"}));
#endif
}

}  // namespace
}  // namespace zarvo

// The twin's folder dialog in a real (virtual) display: `pick_dir` from a task thread
// opens GTK's folder chooser once, on the thread that runs GTK, titled in the window's
// language and opened at the nearest existing folder; accepting it answers that folder
// with "Zarvo" appended. Needs a display (ctest runs it under xvfb-run); skipped without.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#ifndef _WIN32
#include <gtk/gtk.h>

#include "os/posix/sim.hpp"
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
#endif

#ifndef _WIN32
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

TEST_F(PickDirWindowTest, DialogOpensOnceAtTheNearestFolderAndAnswersItsChoice) {
#ifdef _WIN32
    GTEST_SKIP() << "the twin's dialog";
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
#ifdef _WIN32
    GTEST_SKIP() << "the twin's dialog";
#else
    if (!has_display()) GTEST_SKIP() << "no display";
    std::string current = dir("Игры");
    while (current.size() < 32800) current += "\\a";  // well past it: the base has few two-byte letters
    test::Page p(context(), "en");
    const Watch watch = pick(p, current, true);

    EXPECT_TRUE(watch.dialogs.empty());
    EXPECT_EQ(watch.call.get(), (Answer{shell::Outcome::resolved, "null"}));
#endif
}

}  // namespace
}  // namespace zarvo

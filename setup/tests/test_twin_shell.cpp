// The twin's window shell, as far as it runs without a display: its application, made
// without GTK's start-up, starts tasks and runs posted functions in GLib's main loop,
// which this test turns as the event loop would.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"
#include "shell/webkitgtk/webkitgtk.hpp"
#include "support/task_calls.hpp"

namespace zarvo::shell {
namespace {

// Far beyond any task's course; reached only when an answer never comes.
constexpr guint kNeverReachedSeconds = 300;

// Turns the main loop until the page has been posted `text`; false when it never was.
bool await_posted(const std::vector<std::string>& posted, const std::string& text) {
    bool gave_up = false;
    const guint guard = g_timeout_add_seconds(
        kNeverReachedSeconds,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &gave_up);
    while (std::ranges::count(posted, text) == 0 && !gave_up) g_main_context_iteration(nullptr, TRUE);
    if (!gave_up) g_source_remove(guard);
    return !gave_up;
}

// A fault inside a task ends only that task: the call it held is answered as dropped,
// and the calls after it are answered, one of them by a new task.
TEST(TwinShell, AFaultInATaskEndsOnlyThatTask) {
    for (const test::TaskFault& fault : test::task_faults()) {
        SCOPED_TRACE(fault.name);
        webkitgtk::GtkApp app(AppParts{}, Context{});
        const Context context;
        std::vector<std::string> posted;
        Bridge bridge(
            app, context, test::task_calls(fault.raise), [&](std::string text) { posted.push_back(std::move(text)); },
            [](Window&) {});
        const auto exchanges = test::task_fault_exchanges();
        for (const test::PageExchange& exchange : exchanges) {
            bridge.on_page_message(exchange.call, nullptr);
            EXPECT_TRUE(await_posted(posted, exchange.answer)) << exchange.call;
        }
        EXPECT_EQ(posted.size(), exchanges.size());
    }
}

}  // namespace
}  // namespace zarvo::shell

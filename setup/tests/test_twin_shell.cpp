// The twin's window shell, as far as it runs without a display: its application, made
// without GTK's start-up, starts tasks and runs posted functions in GLib's main loop,
// which this test turns as the event loop would.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"
#include "shell/webkitgtk/webkitgtk.hpp"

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
// the next call is answered, and so is a call whose task answers it, which shows the
// runtime still starts tasks.
TEST(TwinShell, AFaultInATaskEndsOnlyThatTask) {
    const struct {
        const char* name;
        std::function<void()> fault;
    } cases[] = {
        {"a std::exception", [] { throw std::runtime_error("the folder dialog broke"); }},
        {"something else", [] { throw 42; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        webkitgtk::GtkApp app(AppParts{}, Context{});
        const Context context;
        std::vector<std::string> posted;
        Bridge bridge(
            app, context,
            [&](Invocation&& call) {
                auto held = std::make_shared<Invocation>(std::move(call));
                if (held->command == "fault") {
                    app.spawn_task("fault", [held, fault = c.fault] { fault(); });
                } else if (held->command == "task") {
                    app.spawn_task("task", [held] { held->responder.resolve("\"from a task\""); });
                } else {
                    held->responder.resolve("true");
                }
                return true;
            },
            [&](std::string text) { posted.push_back(std::move(text)); }, [](Window&) {});
        const auto window = std::shared_ptr<Window>();

        bridge.on_page_message(R"({"id":1,"cmd":"fault"})", window);
        EXPECT_TRUE(await_posted(posted, R"({"answer":1,"ok":false,"value":"call dropped unanswered"})"));
        bridge.on_page_message(R"({"id":2,"cmd":"next"})", window);
        EXPECT_TRUE(await_posted(posted, R"({"answer":2,"ok":true,"value":true})"));
        bridge.on_page_message(R"({"id":3,"cmd":"task"})", window);
        EXPECT_TRUE(await_posted(posted, R"({"answer":3,"ok":true,"value":"from a task"})"));
        EXPECT_EQ(posted.size(), 3u);
    }
}

}  // namespace
}  // namespace zarvo::shell

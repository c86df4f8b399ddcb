// The two long commands: the folder picker's rules and the quit request to running
// copies of the application, through the page's calls where the test can drive them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tasks.hpp"
#include "engine/procs.hpp"
#include "os/fs.hpp"
#include "os/process.hpp"
#include "os/sync.hpp"
#include "os/text.hpp"
#include "support/host.hpp"
#include "support/shell_double.hpp"
#include "support/standin.hpp"
#include "support/test_machine.hpp"

namespace zarvo {
namespace {

using nlohmann::json;
using test::Answer;

TEST(PickDirTest, ChosenFolderBecomesTheInstallFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Games", "C:\\Games\\Zarvo"},
        {"C:\\Games\\zarvo", "C:\\Games\\zarvo"},
        {"C:\\Games\\ZaRvO", "C:\\Games\\ZaRvO"},
        {"C:\\Games\\ZARVO\\", "C:\\Games\\ZARVO\\"},
        {"C:\\Games\\Zarvo2", "C:\\Games\\Zarvo2\\Zarvo"},
        {"C:\\Games\\My Zarvo", "C:\\Games\\My Zarvo\\Zarvo"},
        {"C:\\Games\\\xEF\xBD\x9A" "arvo", "C:\\Games\\\xEF\xBD\x9A" "arvo\\Zarvo"},  // a full-width z is no ASCII z
        {"D:\\Игры", "D:\\Игры\\Zarvo"},
        {"C:\\", "C:\\Zarvo"},
        {"\\\\server\\share", "\\\\server\\share\\Zarvo"},
        {"C:\\a\xED\xA0\x80", "C:\\a\xEF\xBF\xBD\\Zarvo"},
    };
    for (const auto& [chosen, answer] : cases) EXPECT_EQ(pick_dir_answer(chosen), answer) << chosen;
}

// `base` followed by `piece` over and over, and by as many "x" as it takes to make the
// longest path Windows takes (32,767 UTF-16 units), and `over` units more.
std::string longest_path(const std::string& base, const std::string& piece, std::size_t over) {
    const auto units = [](const std::string& s) { return text::to_utf16(s).size(); };
    std::string path = base;
    for (std::size_t n = units(path); n + units(piece) <= 32767 + over; n += units(piece)) path += piece;
    path.append(32767 + over - units(path), 'x');
    EXPECT_EQ(units(path), 32767 + over);
    return path;
}

// The folder a text on drive C: names, as the system reads it: "." and ".." resolved
// (never above the root) and separators single.
std::string resolved(std::string_view path) {
    EXPECT_TRUE(path.starts_with("C:\\")) << path.substr(0, 40);
    std::vector<std::string_view> parts;
    for (std::size_t at = 3; at < path.size();) {
        std::size_t end = path.find('\\', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(at, end - at);
        if (name == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!name.empty() && name != ".") {
            parts.push_back(name);
        }
        at = end + 1;
    }
    std::string out = "C:";
    for (std::string_view part : parts) (out += '\\') += part;
    return parts.empty() ? "C:\\" : out;
}

// Finding the folder the dialog opens at costs the length of `current`, not its square:
// the walk asks about no text twice and stops at the first missing folder on the way
// down, also for paths of the greatest length made of many components, ".." all through
// them or long runs of separators. The answer is the text the walk up from `current`
// meets first that names a folder.
TEST(PickDirTest, NearestFolderWalkIsLinear) {
    const std::set<std::string> folders = {"C:\\", "C:\\t", "C:\\t\\a", "C:\\t\\b"};
    std::string deep = "C:\\t";
    while (deep.size() + 2 <= 32767) deep += "\\a";
    std::string winding = "C:\\t";
    while (winding.size() + 7 <= 32767) winding += "\\a\\..\\b";
    std::string hops = "C:\\";
    while (hops.size() + 5 + 6 <= 32767) hops += "t\\..\\";
    hops += "t\\b\\x";
    const std::string spaced = "C:\\t" + std::string(32760, '\\') + "b";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {deep, "C:\\t\\a"},
        {winding, "C:\\t\\a\\..\\b\\a\\.."},
        {hops, hops.substr(0, hops.size() - 2)},
        {spaced, spaced},
        {spaced + "\\x", spaced},
    };
    for (const auto& [current, initial] : cases) {
        std::size_t asked = 0;
        std::set<std::string, std::less<>> seen;
        const auto is_dir = [&](std::string_view p) {
            asked += p.size();
            EXPECT_TRUE(seen.emplace(p).second) << "asked twice: " << p.substr(0, 40);
            return folders.contains(resolved(p));
        };
        EXPECT_EQ(initial_pick_folder(current, is_dir), initial) << current.substr(0, 40);
        EXPECT_LE(asked, 5 * current.size()) << current.substr(0, 40);
    }
}

class TaskTest : public test::TestMachine {
protected:
    void SetUp() override {
        TestMachine::SetUp();
        m_ctx = context();
        m_folder = dir("Игры\\Zarvo");
    }
    SetupContext m_ctx;
    std::string m_folder;
};

TEST_F(TaskTest, DialogOpensAtTheNearestExistingFolder) {
    const std::string games = dir("Games");
    write_file(os::join(games, "notes.txt"), "x");
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {os::join(games, "Zarvo\\Deeper"), games},
        {games, games},
        {os::join(games, "notes.txt"), games},
        {m_folder, m_folder},
        {os::join(games, "Zarvo\\..\\..\\Games\\Deeper"), os::join(games, "Zarvo\\..\\..\\Games")},
        {os::join(games, "Zarvo\\.\\"), games},
        {os::join(games, ".\\Zarvo"), os::join(games, ".")},
        {os::join(games, "..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\x"), os::join(games, "..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..")},
        {longest_path(games, "\\a", 0), games},
        {longest_path(games, "\\\xF0\x9F\x98\x80", 0), games},
        {longest_path(games, "\\a", 1), std::nullopt},
        {longest_path(games, "\\\xF0\x9F\x98\x80", 1), std::nullopt},
        {"Q:\\Games\\Zarvo", std::nullopt},
        {"Games\\Zarvo", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [current, initial] : cases) {
        EXPECT_EQ(initial_pick_folder(current), initial) << current.value_or("<null>");
    }
}

TEST_F(TaskTest, ArgumentsOfTheTasksAreChecked) {
    test::Page p(m_ctx, "en");
    for (const char* command : {"pick_dir", "close_zarvo"}) {
        const std::string arg = command == std::string("pick_dir") ? "current" : "dir";
        const test::Page::Call call = p.call(command, {{arg, 5}});
        EXPECT_TRUE(call.handled);
        shell::Invocation shape;
        shape.command = command;
        EXPECT_EQ(call.get(), (Answer{shell::Outcome::rejected,
                                      test::json_text(shell::argument_error(shape, arg, "expected a string or null, found a number"))}));
    }
    EXPECT_EQ(p.app().tasks_spawned(), 2u) << "both ran as tasks, off the calling thread";
}

#ifndef _WIN32
TEST_F(TaskTest, PickDirWithoutADisplayAnswersNull) {
    test::ScopedEnv x11("DISPLAY", std::nullopt);
    test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    test::Page p(m_ctx, "en");
    EXPECT_EQ(p.ask("pick_dir", {{"current", m_folder}}), (Answer{shell::Outcome::resolved, "null"}));
    EXPECT_EQ(p.ask("pick_dir", json::object()), (Answer{shell::Outcome::resolved, "null"}));
}
#endif

TEST_F(TaskTest, CloseZarvoWithNoCopyAnswersClosed) {
    test::Page p(m_ctx, "en");
    for (const json& args : {json::object(), json{{"dir", nullptr}}, json{{"dir", m_folder}}})
        EXPECT_EQ(p.ask("close_zarvo", args), (Answer{shell::Outcome::resolved, "\"closed\""})) << args.dump();
}

TEST_F(TaskTest, CloseZarvoAsksTheStandInToQuit) {
    auto copy = test::StandIn::start(m_folder, "Zarvo.exe");
    ASSERT_TRUE(copy.has_value()) << copy.error().text;
    test::Page p(m_ctx, "en");
    // A cancel left over from earlier does not cut the wait short.
    p.ask("cancel");
    // Right after its start the copy may not own its event yet ("unsupported": nothing
    // was signalled, so asking again is harmless).
    Answer answer;
    for (int i = 0; i < 1000; ++i) {
        answer = p.ask("close_zarvo", {{"dir", m_folder}});
        if (answer.json != "\"unsupported\"") break;
    }
    EXPECT_EQ(answer, (Answer{shell::Outcome::resolved, "\"closed\""}));
    EXPECT_TRUE(find_running(m_ctx, m_folder).empty());
    EXPECT_FALSE(p.shared().cancel_requested);
}

#ifndef _WIN32
// A running copy of the application that owns no quit event: any program of the machine
// under the application's name.
class SilentCopy {
public:
    explicit SilentCopy(const std::string& folder) {
        const std::string exe = os::join(folder, "Zarvo.exe");
        EXPECT_TRUE(os::copy_file("Z:\\bin\\sleep", exe).has_value());
        const std::vector<std::string> args = {"600"};
        auto started = os::start_process(exe, args);
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().text);
        if (started) m_process = std::move(*started);
    }
    ~SilentCopy() { m_process.kill(); }
    std::uint32_t pid() const { return m_process.pid(); }

private:
    os::Process m_process;
};

TEST_F(TaskTest, CopiesWithoutAQuitEventAreUnsupported) {
    SilentCopy copy(m_folder);
    test::Page p(m_ctx, "en");
    EXPECT_EQ(p.ask("close_zarvo", json::object()), (Answer{shell::Outcome::resolved, "\"unsupported\""}));
    EXPECT_EQ(find_running(m_ctx, m_folder).size(), 1u);
}

// The copy's event exists (the test owns it) but the copy never quits.
TEST_F(TaskTest, CancelEndsTheWaitWithStillRunning) {
    SilentCopy copy(m_folder);
    auto event = os::NamedEvent::create(quit_event_name(copy.pid()));
    ASSERT_TRUE(event.has_value()) << event.error().text;
    test::Page p(m_ctx, "en");
    const test::Page::Call call = p.call("close_zarvo", {{"dir", m_folder}});
    // Signalled means the task has cleared the flag and is waiting now.
    ASSERT_TRUE(event->wait(std::chrono::minutes(5)));
    p.ask("cancel");
    EXPECT_EQ(call.get(), (Answer{shell::Outcome::resolved, "\"stillRunning\""}));
}

TEST_F(TaskTest, WaitEndsAtItsLimitOrOnCancel) {
    SilentCopy copy(m_folder);
    auto event = os::NamedEvent::create(quit_event_name(copy.pid()));
    ASSERT_TRUE(event.has_value()) << event.error().text;
    const CancelFlag never{false};
    EXPECT_EQ(request_quit(m_ctx, m_folder, never, QuitWait{std::chrono::milliseconds(0), std::chrono::milliseconds(1)}),
              QuitOutcome::still_running);
    ASSERT_TRUE(event->wait(std::chrono::minutes(5)));

    // Without a limit that could end it, only the cancel can.
    CancelFlag cancel{false};
    std::thread canceller([&] {
        if (event->wait(std::chrono::minutes(5))) cancel = true;
    });
    EXPECT_EQ(request_quit(m_ctx, m_folder, cancel, QuitWait{std::chrono::hours(24), std::chrono::milliseconds(200)}),
              QuitOutcome::still_running);
    canceller.join();
}
#endif

}  // namespace
}  // namespace zarvo

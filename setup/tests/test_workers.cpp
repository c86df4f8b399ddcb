// The install and uninstall workers as the page sees them: the messages on the channel,
// in order and byte for byte, and what each run leaves on the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/gui.hpp"
#include "app/message_box.hpp"
#include "app/shared.hpp"
#include "app/silent.hpp"
#include "app/console.hpp"
#include "app/task_event.hpp"
#include "engine/i18n.hpp"
#include "engine/registration.hpp"
#include "os/fault.hpp"
#include "os/fs.hpp"
#include "engine/procs.hpp"
#include "support/install_fixture.hpp"
#include "support/process_env.hpp"
#include "support/shell_double.hpp"
#include "support/standin.hpp"
#include "support/turns.hpp"

#ifndef _WIN32
#include <filesystem>
#include "os/posix/sim.hpp"
#include "os/posix/sim_services.hpp"
#endif

namespace zarvo {
namespace {

using nlohmann::json;
using test::Answer;

#ifndef _WIN32
// "title | text" of the window-failed box with `detail`, as the twin's box handlers note it.
std::string window_failed_box(std::string_view detail) {
    return tr("en", "native.title") + " | " + fill_detail_placeholder(tr("en", "native.windowFailed"), detail);
}
#endif

TEST(TaskEventTest, OverallIsTheShortestTextOfTheFloat) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, std::string>> cases = {
        {0.0f, "0.0"},
        {0.08f, "0.08"},
        {0.92f, "0.92"},
        {0.3f, "0.3"},  // not 0.30000001192092896, the value widened to 64 bits
        {0.78f, "0.78"},
        {1.0f, "1.0"},
        {0.5f, "0.5"},
        {1e-7f, "1e-7"},
        {1.5e-7f, "1.5e-7"},
        {0.000001f, "0.000001"},
        {0.0000015f, "0.0000015"},
        {123456.0f, "123456.0"},
        {2.5e12f, "2500000000000.0"},
        {1e13f, "1e+13"},
        {inf, "null"},
        {-inf, "null"},
        {std::nanf(""), "null"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(float_json(value), text) << value;
        if (text != "null") EXPECT_EQ(std::stof(text), value) << text << " reads back as the same float";
    }
}

TEST(TaskEventTest, MessagesAreCompactWithKindFirst) {
    const std::vector<std::pair<TaskEvent, std::string>> cases = {
        {{TaskEvent::Progress{Stage::extract, 0.5f}}, R"({"kind":"progress","stage":"extract","overall":0.5})"},
        {{TaskEvent::Progress{Stage::finish, 1.0f}}, R"({"kind":"progress","stage":"finish","overall":1.0})"},
        {{TaskEvent::Progress{Stage::verify, std::nanf("")}}, R"({"kind":"progress","stage":"verify","overall":null})"},
        {{TaskEvent::Installed{"C:\\Игры\\\"Z\"\xED\xA0\x80"}}, "{\"kind\":\"done\",\"dir\":\"C:\\\\Игры\\\\\\\"Z\\\"\xEF\xBF\xBD\"}"},
        {{TaskEvent::Uninstalled{false, {}}}, R"({"kind":"done","dataDeleted":false,"dataErrors":[]})"},
        {{TaskEvent::Uninstalled{true, {"C:\\a: x", "C:\\b\tc: y"}}},
         R"({"kind":"done","dataDeleted":true,"dataErrors":["C:\\a: x","C:\\b\tc: y"]})"},
        {{TaskEvent::Failed{SetupError::cancelled()}}, R"({"kind":"failed","error":{"code":"cancelled"},"key":"error.cancelled"})"},
        {{TaskEvent::Failed{SetupError::not_enough_disk(0, 0)}},
         R"({"kind":"failed","error":{"code":"notEnoughDisk","need":0,"free":0},"key":"error.diskFull"})"},
        {{TaskEvent::Failed{SetupError::io("internal", "internal error")}},
         R"({"kind":"failed","error":{"code":"io","step":"internal","detail":"internal error"},"key":"error.io"})"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(task_event_json(event), text);
}

// A clear that comes while the waiter is between its look at the flag and its sleep
// must still wake it. The waiter is let go just before each clear, so that in many of
// the rounds the two meet there.
TEST(BusyFlagTest, AClearWakesTheWaiterInEveryRound) {
    constexpr int kRounds = 20'000;
    BusyFlag flag;
    std::mutex mutex;
    std::condition_variable changed;
    int released = 0;  // the last round the waiter may start
    int woken = 0;     // the last round the waiter came back from
    bool stop = false;
    std::thread waiter([&] {
        for (int round = 1;; ++round) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return released >= round || stop; });
                if (stop) return;
            }
            flag.wait_until_clear();
            std::lock_guard guard(mutex);
            woken = round;
            changed.notify_all();
        }
    });
    int lost_at = 0;
    for (int round = 1; round <= kRounds && lost_at == 0; ++round) {
        static_cast<void>(flag.exchange(true));
        {
            std::lock_guard guard(mutex);
            released = round;
            changed.notify_all();
        }
        static_cast<void>(flag.exchange(false));
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return woken == round; })) lost_at = round;
    }
    {
        std::lock_guard guard(mutex);
        stop = true;
        changed.notify_all();
    }
    static_cast<void>(flag.exchange(false));  // wakes a waiter whose wake-up was lost
    waiter.join();
    EXPECT_EQ(lost_at, 0) << "the waiter slept on after the clear of round " << lost_at;
}

// One access to a registry value, as a HookedRegistry's hook sees it.
struct ValueAccess {
    enum class Op { read, write, remove } op;
    std::string_view key;
    std::string_view name;
};

// A registry that runs a hook before each read, write or removal of a value and then does
// what the real one does: a test acts there at a point inside a worker's transaction.
class HookedRegistry final : public RegistryBackend {
public:
    using Hook = std::function<void(const ValueAccess&)>;
    HookedRegistry(std::shared_ptr<RegistryBackend> inner, Hook hook) : m_inner(std::move(inner)), m_hook(std::move(hook)) {}
    IoResult<std::optional<RegValue>> read_value(std::string_view key, std::string_view name) const override {
        m_hook({ValueAccess::Op::read, key, name});
        return m_inner->read_value(key, name);
    }
    IoResult<> set_value(std::string_view key, std::string_view name, const RegValue& value) const override {
        m_hook({ValueAccess::Op::write, key, name});
        return m_inner->set_value(key, name, value);
    }
    IoResult<> delete_value(std::string_view key, std::string_view name) const override {
        m_hook({ValueAccess::Op::remove, key, name});
        return m_inner->delete_value(key, name);
    }
    IoResult<std::vector<std::string>> value_names(std::string_view key) const override {
        return m_inner->value_names(key);
    }
    bool key_exists(std::string_view key) const override { return m_inner->key_exists(key); }
    IoResult<bool> delete_key_if_empty(std::string_view key) const override { return m_inner->delete_key_if_empty(key); }

private:
    std::shared_ptr<RegistryBackend> m_inner;
    Hook m_hook;
};

class WorkerTest : public test::InstallMachine {
protected:
    json install_call(const json& channel, const std::string& dir, bool desktop = true, bool autostart = false) {
        return {{"args", {{"dir", dir}, {"desktop", desktop}, {"autostart", autostart}}}, {"channel", channel}};
    }

    // Installs through the page and answers the messages.
    std::vector<std::string> install(test::Page& p, const std::string& dir,
                                     const std::function<void(const json&, std::size_t)>& on_send = {}) {
        auto [channel, handle] = p.channel();
        channel->on_send = on_send;
        EXPECT_EQ(p.ask("start_install", install_call(handle, dir)), (Answer{shell::Outcome::resolved, "null"}));
        return channel->wait_final();
    }
    std::vector<std::string> uninstall(test::Page& p, bool delete_data) {
        auto [channel, handle] = p.channel();
        EXPECT_EQ(p.ask("start_uninstall", {{"deleteData", delete_data}, {"channel", handle}}),
                  (Answer{shell::Outcome::resolved, "null"}));
        return channel->wait_final();
    }
    std::string data_dir(int which) const {
        switch (which) {
            case 0: return os::join(m_ctx.local_app_data, "Zarvo");
            case 1: return os::join(m_ctx.local_app_data, "app.zarvo.desktop");
            default: return os::join(m_ctx.roaming_app_data, "app.zarvo.desktop");
        }
    }
};

TEST_F(WorkerTest, InstallReportsEveryStepThenDoneAndOpensTheProgram) {
    const test::Turn turn;  // the program it opens is a running copy to any setup
    ASSERT_TRUE(registry()->set_value(reg_keys::kSettings, kLanguageValueName, RegValue::string("en")).has_value());
    test::Page p(m_ctx, "ru");
    bool busy_at_final = true;
    const auto messages = install(p, m_folder, [&](const json& m, std::size_t) {
        if (m["kind"] != "progress") busy_at_final = p.shared().busy.load();
    });
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.back(), "{\"kind\":\"done\",\"dir\":" + test::json_text(m_folder) + "}");
    EXPECT_EQ(messages[messages.size() - 2], R"({"kind":"progress","stage":"finish","overall":1.0})");
    EXPECT_FALSE(busy_at_final) << "busy is cleared before the final message";

    const std::vector<std::string> stages = {"verify", "extract", "uninstaller", "files", "shortcuts", "registry", "finish"};
    double last = 0;
    std::size_t stage = 0;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        const json m = json::parse(messages[i]);
        ASSERT_EQ(m.size(), 3u) << messages[i];
        ASSERT_EQ(m["kind"], "progress") << messages[i];
        EXPECT_GE(m["overall"].get<double>(), last) << messages[i];
        last = m["overall"].get<double>();
        while (stage < stages.size() && stages[stage] != m["stage"]) ++stage;
        ASSERT_LT(stage, stages.size()) << "stage out of order: " << messages[i];
    }
    // One report per MiB verified and per 256 KiB unpacked, the copy, four fixed ones.
    EXPECT_GE(messages.size(), 32'462'848u / (256 * 1024) + 9 + 4);

    EXPECT_EQ(p.shared().launch_path.get(), os::join(m_folder, "Zarvo.exe"));
    EXPECT_EQ(language_value(), "ru") << "the window's choice replaces the stored language";
    EXPECT_EQ(os::file_info(exe(), true).value_or(os::FileInfo{}).size, 32'462'848u);

    // open_zarvo starts the installed program in its folder with the environment the
    // setup was started with, less the two variables that would give it the setup's web
    // view data: what the setup took out of its own environment for its web view comes
    // back.
    test::ScopedEnv data("WEBVIEW2_USER_DATA_FOLDER", "C:\\Temp\\wv");
    test::ScopedEnv browser("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--x");
    test::ScopedEnv kept("ZARVO_TEST_KEPT", "kept");
    test::ScopedEnv fixed("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "C:\\Runtime\\Fixed");
    test::ScopedEnv channel("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1");
    test::ScopedEnv inspector("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222");
    for (const char* name : {"WEBVIEW2_USER_DATA_FOLDER", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                             "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "WEBKIT_INSPECTOR_SERVER"}) {
        os::unset_env(name);
    }
    EXPECT_EQ(p.ask("open_zarvo"), (Answer{shell::Outcome::resolved, "null"}));
    std::vector<ProcessInfo> running;
    for (int i = 0; i < 500 && running.empty(); ++i) running = find_running(m_ctx, m_folder);
    ASSERT_EQ(running.size(), 1u);
    const std::optional<std::vector<std::string>> env = test::process_environment(running[0].pid);
    ASSERT_TRUE(env.has_value()) << "the started program's environment cannot be read";
    std::vector<std::string> seen;
    for (const std::string& entry : *env) {
        if (entry.starts_with("WEBVIEW2_") || entry.starts_with("WEBKIT_") || entry.starts_with("ZARVO_TEST_KEPT=")) {
            seen.push_back(entry);
        }
    }
    std::ranges::sort(seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"WEBKIT_INSPECTOR_SERVER=127.0.0.1:9222",
                                              "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=C:\\Runtime\\Fixed",
                                              "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1", "ZARVO_TEST_KEPT=kept"}));
#ifndef _WIN32
    const std::string proc = "/proc/" + std::to_string(running[0].pid);
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), *os::sim::to_host(m_folder));
#endif
    // Right after its start the program may not own its quit event yet: until it does,
    // the answer is "unsupported" and nothing was signalled, so asking again is harmless.
    Answer closed;
    for (int i = 0; i < 1000; ++i) {
        closed = p.ask("close_zarvo", {{"dir", m_folder}});
        if (closed.json != "\"unsupported\"") break;
    }
    EXPECT_EQ(closed, (Answer{shell::Outcome::resolved, "\"closed\""}));
    EXPECT_TRUE(find_running(m_ctx, m_folder).empty());
}

TEST_F(WorkerTest, CancelDuringExtractionRollsBack) {
    const test::MachineState before = state();
    test::Page p(m_ctx, "en");
    p.ask("cancel");  // left over from earlier: start_install clears it
    const auto messages = install(p, m_folder, [&](const json& m, std::size_t) {
        if (m["kind"] == "progress" && m["stage"] == "extract") p.ask("cancel");
    });
    EXPECT_EQ(messages.back(), R"({"kind":"failed","error":{"code":"cancelled"},"key":"error.cancelled"})");
    EXPECT_GE(messages.size(), 3u) << "the install got as far as extracting";
    EXPECT_EQ(test::diff(before, state()), "");
    EXPECT_FALSE(p.shared().launch_path.get().has_value());
    EXPECT_EQ(p.ask("open_zarvo").outcome, shell::Outcome::rejected);
    EXPECT_FALSE(p.shared().busy.load());
}

// The window's page is gone while an install runs: the install is cancelled as a refused
// close cancels it, and only once it has rolled back does the run show the window-failed
// box and end with 1. No worker starts from then on, and no close is let through.
TEST_F(WorkerTest, PageGoneDuringAnInstallRollsBackBeforeTheBoxAndTheExit) {
    const test::MachineState before = state();
    test::Page p(m_ctx, "en");
#ifndef _WIN32
    std::vector<std::string> boxes;
    std::string diff_at_box = "no box";
    os::sim::set_dialog_handler([&](std::string_view title, std::string_view text, std::uint32_t flags) {
        boxes.push_back(std::string(title) + " | " + std::string(text) + " | " + std::to_string(flags));
        diff_at_box = test::diff(before, state());
        return 1;
    });
#endif
    const auto messages = install(p, m_folder, [&](const json& m, std::size_t) {
        if (m["kind"] == "progress" && m["stage"] == "extract" && !p.shared().web_view_ended) {
            handle_web_view_ended(p.app(), "the web view's process has ended unexpectedly");
        }
    });
    EXPECT_EQ(messages.back(), R"({"kind":"failed","error":{"code":"cancelled"},"key":"error.cancelled"})");
    EXPECT_EQ(p.app().wait_exit(), std::optional<int>(kExitWindowFailed));
    EXPECT_EQ(test::diff(before, state()), "");

    auto [channel, handle] = p.channel();
    EXPECT_EQ(p.ask("start_install", install_call(handle, m_folder)), (Answer{shell::Outcome::resolved, "null"}));
    shell::CloseRequest close;
    shell::WindowEvent event{shell::WindowEventKind::close_requested, &close};
    handle_window_event(p.shared(), *p.window(), event);
    EXPECT_TRUE(close.prevented());
    EXPECT_EQ(channel->messages(), std::vector<std::string>{}) << "a worker started after the page had gone";
#ifndef _WIN32
    os::sim::set_dialog_handler({});
    EXPECT_EQ(boxes,
              std::vector<std::string>{window_failed_box("the web view's process has ended unexpectedly") + " | 16"});
    EXPECT_EQ(diff_at_box, "") << "the box came before the rollback had ended";
#endif
}

// The setup window cannot be built (on Windows, among the causes, a web view whose engine
// did not answer in time): the run ends as one whose page has gone, with the shell's
// error in the box, rather than as a broken program.
TEST_F(WorkerTest, AWindowThatCannotBeBuiltEndsTheRunWithTheWindowFailedBox) {
    test::Page p(m_ctx, "en");
#ifndef _WIN32
    std::vector<std::string> boxes;
    os::sim::set_dialog_handler([&](std::string_view title, std::string_view text, std::uint32_t flags) {
        boxes.push_back(std::string(title) + " | " + std::string(text) + " | " + std::to_string(flags));
        return 1;
    });
#endif
    // The stand-in application builds no window: "no windows in this test".
    EXPECT_TRUE(build_setup_window(p.app(), "Zarvo Setup", "C:\\Temp\\Zarvo-Setup-WebView-1"));
    EXPECT_EQ(p.app().wait_exit(), std::optional<int>(kExitWindowFailed));
    EXPECT_TRUE(p.shared().busy.load()) << "held, so that no worker starts";
#ifndef _WIN32
    os::sim::set_dialog_handler({});
    EXPECT_EQ(boxes, std::vector<std::string>{window_failed_box("no windows in this test") + " | 16"});
#endif
}

TEST_F(WorkerTest, PageGoneWithNoWorkEndsTheRunAtOnce) {
    test::Page p(m_ctx, "ru");
    handle_web_view_ended(p.app(), "gone");
    handle_web_view_ended(p.app(), "gone again");  // the first report counts
    EXPECT_EQ(p.app().wait_exit(), std::optional<int>(kExitWindowFailed));
    EXPECT_TRUE(p.shared().busy.load()) << "held, so that no worker starts";
}

// The end of a run whose page has gone waits on another thread for the worker to clear
// `busy`, and the clear may come at any moment of that wait: also between the waiter's
// look at the flag and its sleep. Rounds side by side, so that the threads interleave in
// every way a loaded machine lets them; each round must end with its one exit.
TEST_F(WorkerTest, PageGoneWhileAWorkerRunsEndsTheRunOnceItClearsInEveryRound) {
#ifndef _WIN32
    os::sim::set_dialog_handler([](std::string_view, std::string_view, std::uint32_t) { return 1; });
#endif
    constexpr int kLanes = 4;
    constexpr int kRounds = 100;
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
        lanes.emplace_back([&, lane] {
            for (int round = 0; round < kRounds; ++round) {
                test::Page p(m_ctx, "en");
                static_cast<void>(p.shared().busy.exchange(true));  // a worker runs
                handle_web_view_ended(p.app(), "gone");
                static_cast<void>(p.shared().busy.exchange(false));  // and ends
                const std::optional<int> code = p.app().wait_exit();
                if (code != std::optional<int>(kExitWindowFailed)) {
                    std::lock_guard guard(mutex);
                    failures.push_back("lane " + std::to_string(lane) + " round " + std::to_string(round) + ": " +
                                       (code ? std::to_string(*code) : std::string("no exit")));
                }
            }
        });
    }
    for (std::thread& t : lanes) t.join();
#ifndef _WIN32
    os::sim::set_dialog_handler({});
#endif
    EXPECT_EQ(failures, std::vector<std::string>{});
}

// The page is gone while an uninstall runs: an uninstall is not cancelled, so it runs to
// its end; only then come the box and the exit with 1.
TEST_F(WorkerTest, PageGoneDuringAnUninstallLetsItFinishBeforeTheBoxAndTheExit) {
    {
        test::Page installer(m_ctx, "en");
        ASSERT_EQ(json::parse(install(installer, m_folder).back())["kind"], "done");
    }
    std::atomic<test::Page*> page{nullptr};
    SetupContext ctx = m_ctx;
    ctx.registry = std::make_shared<HookedRegistry>(m_ctx.registry, [&page](const ValueAccess&) {
        // The first look at the registry is the worker's own, with the uninstall under way.
        if (test::Page* p = page.load(); p && !p->shared().web_view_ended) {
            handle_web_view_ended(p->app(), "the web view's page has stopped responding");
        }
    });
    test::Page p(ctx, "en", true);
#ifndef _WIN32
    std::vector<std::string> boxes;
    bool installed_at_box = true;
    os::sim::set_dialog_handler([&](std::string_view title, std::string_view text, std::uint32_t) {
        boxes.push_back(std::string(title) + " | " + std::string(text));
        installed_at_box = os::path_exists(exe());
        return 1;
    });
#endif
    page = &p;
    const auto messages = uninstall(p, false);
    EXPECT_EQ(messages, std::vector<std::string>{R"({"kind":"done","dataDeleted":false,"dataErrors":[]})"});
    EXPECT_EQ(p.app().wait_exit(), std::optional<int>(kExitWindowFailed));
    EXPECT_FALSE(os::path_exists(exe()));
    EXPECT_TRUE(p.shared().busy.load()) << "held, so that no worker starts";
#ifndef _WIN32
    os::sim::set_dialog_handler({});
    EXPECT_EQ(boxes, std::vector<std::string>{window_failed_box("the web view's page has stopped responding")});
    EXPECT_FALSE(installed_at_box) << "the box came before the uninstall had ended";
#endif
}

TEST_F(WorkerTest, RefusalBeforeThePayloadCheckSendsOnlyTheFailure) {
    test::Page p(m_ctx, "en");
    EXPECT_EQ(install(p, "Games\\Zarvo"),
              std::vector<std::string>{
                  R"({"kind":"failed","error":{"code":"invalidPath","problem":"notAbsolute"},"key":"error.invalidPath"})"});

    auto copy = test::StandIn::start(m_folder, "Zarvo.exe");
    ASSERT_TRUE(copy.has_value()) << copy.error().text;
    EXPECT_EQ(install(p, m_folder),
              std::vector<std::string>{"{\"kind\":\"failed\",\"error\":{\"code\":\"zarvoRunning\",\"pids\":[" +
                                       std::to_string(copy->pid()) + "]},\"key\":\"error.zarvoRunning\"}"});
}

TEST_F(WorkerTest, FullDiskDuringExtraction) {
    if (!os::fault::available()) GTEST_SKIP() << "fault injection is a twin feature";
    const test::MachineState before = state();
    test::Page p(m_ctx, "en");
    bool armed = false;
    const auto messages = install(p, m_folder, [&](const json& m, std::size_t) {
        if (!armed && m["stage"] == "extract") {
            armed = true;
            os::fault::arm(1, win32_error::disk_full);
        }
    });
    os::fault::disarm();
    EXPECT_EQ(messages.back(),
              R"({"kind":"failed","error":{"code":"notEnoughDisk","need":0,"free":0},"key":"error.diskFull"})");
    EXPECT_EQ(test::diff(before, state()), "");
}

TEST_F(WorkerTest, MessagesThatCannotBeSentDoNotStopTheInstall) {
    test::Page p(m_ctx, "en");
    // An earlier install of this run: the new one replaces its launch path.
    p.shared().launch_path.set(os::join(home(), "Earlier\\Zarvo.exe"));
    auto [channel, handle] = p.channel();
    channel->refuse = true;
    EXPECT_EQ(p.ask("start_install", install_call(handle, m_folder)), (Answer{shell::Outcome::resolved, "null"}));
    channel->wait_final();
    EXPECT_FALSE(p.shared().busy.load());
    EXPECT_EQ(p.shared().launch_path.get(), os::join(m_folder, "Zarvo.exe"));
}

TEST_F(WorkerTest, UninstallKeepsOrDeletesTheData) {
    for (const bool delete_data : {false, true}) {
        SCOPED_TRACE(delete_data ? "deleting the data" : "keeping the data");
        [&] {  // a failed ASSERT ends this case only
            test::Page p(m_ctx, "en");
            ASSERT_EQ(json::parse(install(p, m_folder).back())["kind"], "done");
            write_file(os::join(data_dir(0), "settings.json"), "{}");
            write_file(os::join(data_dir(2), "Logs\\сегодня.log"), "log");
            const std::string expected = std::string("{\"kind\":\"done\",\"dataDeleted\":") +
                                         (delete_data ? "true" : "false") + ",\"dataErrors\":[]}";
            EXPECT_EQ(uninstall(p, delete_data), std::vector<std::string>{expected});
            EXPECT_FALSE(os::path_exists(exe()));
            EXPECT_EQ(os::path_exists(data_dir(0)), !delete_data);
            EXPECT_EQ(os::path_exists(data_dir(2)), !delete_data);
            EXPECT_FALSE(p.shared().busy.load());
            EXPECT_FALSE(p.shared().cleanup_started) << "the running setup is not in the install folder";
            // Nothing is installed any more.
            EXPECT_EQ(uninstall(p, delete_data),
                      std::vector<std::string>{
                          R"({"kind":"failed","error":{"code":"notInstalled"},"key":"error.notInstalled"})"});
        }();
    }
}

// A data folder that cannot be deleted, and one that is a link whose data stays where it
// points: the page hears of both, so that it does not tell the user the data is gone.
TEST_F(WorkerTest, DataEntryThatCannotBeDeletedIsReported) {
    test::Page p(m_ctx, "en");
    ASSERT_EQ(json::parse(install(p, m_folder).back())["kind"], "done");
    write_file(data_dir(1), "a file where a folder belongs");
    write_file(os::join(data_dir(0), "settings.json"), "{}");
    const std::string elsewhere = dir("Elsewhere");
    write_file(os::join(elsewhere, "device.key"), "keys");
    const bool linked = test::make_link(data_dir(2), elsewhere, true);
    const auto messages = uninstall(p, true);
    ASSERT_EQ(messages.size(), 1u);
    const json done = json::parse(messages[0]);
    ASSERT_EQ(done["kind"], "done") << messages[0];
    EXPECT_EQ(done["dataDeleted"], true);
    ASSERT_EQ(done["dataErrors"].size(), linked ? 2u : 1u) << messages[0];
    EXPECT_TRUE(done["dataErrors"][0].get<std::string>().starts_with(data_dir(1) + ": ")) << messages[0];
    EXPECT_FALSE(os::path_exists(data_dir(0)));
    if (!linked) GTEST_SKIP() << "this system cannot make links; the folder that is a file alone was tried";
    EXPECT_EQ(done["dataErrors"][1],
              data_dir(2) + ": this folder was a link to " + elsewhere + "; what it pointed to was left in place");
    EXPECT_FALSE(os::path_exists_no_follow(data_dir(2)));
    EXPECT_EQ(read_file(os::join(elsewhere, "device.key")), "keys");
}

TEST_F(WorkerTest, WhatEscapesTheEngineIsTheInternalFailure) {
    const std::string internal =
        R"({"kind":"failed","error":{"code":"io","step":"internal","detail":"internal error"},"key":"error.io"})";
    for (const bool on_read : {false, true}) {
        SetupContext ctx = m_ctx;
        // One operation fails in a way the engine does not expect: it throws.
        ctx.registry = std::make_shared<HookedRegistry>(m_ctx.registry, [on_read](const ValueAccess& access) {
            if ((access.op == ValueAccess::Op::read) == on_read) throw std::runtime_error("unexpected");
        });
        test::Page p(ctx, "en");
        if (!on_read) {
            const test::MachineState before = state();
            const auto messages = install(p, m_folder);
            EXPECT_EQ(test::diff(before, state()), "") << "the journal rolled back on the way out";
            EXPECT_EQ(messages.back(), internal);
            EXPECT_GE(messages.size(), 2u) << "the install got as far as its registry step";
            EXPECT_FALSE(p.shared().launch_path.get().has_value());
        } else {
            EXPECT_EQ(uninstall(p, true), std::vector<std::string>{internal});
        }
        EXPECT_FALSE(p.shared().busy.load());
    }
}

// A silent run meets the same fault without a worker around it: it ends with the internal
// failure's exit code, the journal rolled back. Each run takes the setup's lock of this
// test's machine, which a process holds until it ends: one silent run per test.
TEST_F(WorkerTest, WhatEscapesTheEngineInASilentInstallIsTheInternalFailure) {
    SetupContext ctx = m_ctx;
    ctx.registry = std::make_shared<HookedRegistry>(m_ctx.registry, [](const ValueAccess& access) {
        if (access.op == ValueAccess::Op::write) throw std::runtime_error("unexpected");
    });
    const test::MachineState before = state();
    EXPECT_EQ(run_silent_install(ctx, m_folder), internal_error().exit_code());
    EXPECT_EQ(test::diff(before, state()), "") << "the journal rolled back on the way out";
}

// The fault comes on the uninstall's last removal of a registry value, the install
// folder's own: by then both links are set aside and every other value of the install is
// removed (its files come only after the registry). All of it is back afterwards.
TEST_F(WorkerTest, WhatEscapesTheEngineInASilentUninstallIsTheInternalFailure) {
    test::Page p(m_ctx, "en");
    ASSERT_EQ(json::parse(install(p, m_folder).back())["kind"], "done");
    const test::MachineState before = state();
    std::optional<test::MachineState> at_fault;
    bool links_there_at_fault = true;
    SetupContext ctx = m_ctx;
    ctx.registry = std::make_shared<HookedRegistry>(m_ctx.registry, [&](const ValueAccess& access) {
        if (access.op != ValueAccess::Op::remove || access.key != reg_keys::kInstallDir || !access.name.empty()) return;
        if (at_fault) return;  // one fault: the rollback after it must run undisturbed
        at_fault = state();
        links_there_at_fault = os::path_exists(start_link()) || os::path_exists(desktop_link());
        throw std::runtime_error("unexpected");
    });
    EXPECT_EQ(run_silent_uninstall(ctx, true), internal_error().exit_code());
    EXPECT_EQ(test::diff(before, state()), "") << "the journal rolled back on the way out";
    ASSERT_TRUE(at_fault.has_value()) << "the uninstall never came to the install folder's value";
    EXPECT_FALSE(links_there_at_fault) << "the links were not set aside before the fault";
    EXPECT_NE(test::diff(before.files, at_fault->files), "");
    EXPECT_NE(test::diff(before.registry, at_fault->registry), "") << "no value was removed before the fault";
}

}  // namespace
}  // namespace zarvo

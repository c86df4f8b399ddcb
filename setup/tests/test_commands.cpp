// The command bridge as the page meets it: names, arguments and their errors, the boot
// answer byte for byte, the window's own commands, and the rules of the start and cancel
// commands.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/setup_context.hpp"
#include "engine/embedded_payload.hpp"
#include "engine/i18n.hpp"
#include "engine/plan.hpp"
#include "engine/registration.hpp"
#include "os/fs.hpp"
#include "support/install_fixture.hpp"
#include "support/shell_double.hpp"
#include "support/standin.hpp"

namespace zarvo {
namespace {

using nlohmann::json;
using shell::Outcome;
using test::Answer;
using test::json_text;

// What a command that succeeds without a value resolves to: the JSON text null.
const Answer kNullAnswer{Outcome::resolved, "null"};

// Expected answer for a refused call. The message travels as a JSON string, so quotes and escapes
// must match json_text's encoding.
Answer rejected(const std::string& text) { return {Outcome::rejected, json_text(text)}; }

// Fixture over InstallMachine, which provides m_ctx, m_folder and the install helpers used below.
// page builds a test page bound to that context.
class CommandTest : public test::InstallMachine {
protected:
    // uninstall_mode selects the uninstall run, and language is the starting language code. The
    // defaults give an install run starting with ru.
    test::Page page(bool uninstall_mode = false, std::string language = "ru") {
        return test::Page(m_ctx, std::move(language), uninstall_mode);
    }
};

// Names that differ from a registered command by case, separator or a trailing blank, and the
// empty name, are not handled. Each call is released unanswered, which the shell reports as
// dropped, and no window method runs.
TEST_F(CommandTest, NamesAreMatchedExactly) {
    test::Page p = page();
    for (const char* name : {"Boot", "start-install", "boot ", "", "check_dirs", "STOP"}) {
        const test::Page::Call call = p.call(name);
        EXPECT_FALSE(call.handled) << name;
        // Released unanswered: the shell rejects the call itself.
        EXPECT_EQ(call.get().outcome, Outcome::dropped) << name;
    }
    EXPECT_TRUE(p.window()->calls().empty());
}

// ready shows and then focuses the window, and the window double records every operation. After
// fail is set the double's operations fail, yet close_window still resolves null and the close is
// recorded, so a window failure is not passed on to the page.
TEST_F(CommandTest, WindowCommandsActOnTheCallingWindowAndIgnoreItsFailures) {
    test::Page p = page();
    EXPECT_EQ(p.ask("ready"), kNullAnswer);
    EXPECT_EQ(p.ask("minimize_window"), kNullAnswer);
    p.window()->fail = true;
    EXPECT_EQ(p.ask("close_window"), kNullAnswer);
    EXPECT_EQ(p.window()->calls(), (std::vector<std::string>{"show", "focus", "minimize", "close"}));
}

// Each malformed argument must be refused with exactly shell::argument_error's text for that
// command and argument name, before any state changes.
TEST_F(CommandTest, ArgumentsAreCheckedBeforeAnythingHappens) {
    test::Page p = page();
    auto [channel, handle] = p.channel();
    const json installing{{"dir", m_folder}, {"desktop", true}, {"autostart", false}};
    struct Case {
        const char* command;
        json args;
        std::string arg;
        std::string why;
    };
    // These rows cover a missing argument, a wrong JSON type named in the reason, and a channel
    // value that is not a channel handle. In start_install, args is reported missing when only
    // channel is given, and channel when only args is given.
    const std::vector<Case> cases = {
        {"check_dir", json::object(), "dir", "missing required argument"},
        {"check_dir", {{"dir", 5}}, "dir", "expected a string, found a number"},
        {"check_dir", {{"dir", nullptr}}, "dir", "expected a string, found null"},
        {"set_language", {{"code", true}}, "code", "expected a string, found a boolean"},
        {"zarvo_running", {{"dir", 1}}, "dir", "expected a string or null, found a number"},
        {"start_install", {{"channel", handle}}, "args", "missing required argument"},
        {"start_install", {{"args", installing}}, "channel", "missing required argument"},
        {"start_install", {{"args", installing}, {"channel", 7}}, "channel", "expected a channel"},
        {"start_uninstall", {{"deleteData", "yes"}, {"channel", handle}}, "deleteData",
         "expected a boolean, found a string"},
        {"start_uninstall", {{"deleteData", false}}, "channel", "missing required argument"},
    };
    // Preset so that a rejected start which changed the flag would show after the loop.
    p.shared().cancel_requested = true;
    for (const Case& c : cases) {
        // The expected text is built from an invocation that carries only the command name.
        shell::Invocation shape;
        shape.command = c.command;
        EXPECT_EQ(p.ask(c.command, c.args), rejected(shell::argument_error(shape, c.arg, c.why)))
            << c.command << " " << c.args.dump();
    }
    // The rejected starts touched neither flag and sent nothing.
    EXPECT_FALSE(p.shared().busy.load());
    EXPECT_TRUE(p.shared().cancel_requested);
    EXPECT_TRUE(channel->messages().empty());
}

// read_install_args accepts the value under "args" in two forms. One is an object with dir,
// desktop and autostart in any order, where extra keys are ignored and an empty dir is allowed.
// The other is an array of exactly those three in that order. Any other shape is refused with
// argument_error for "args" and the reason given in the row.
TEST_F(CommandTest, InstallArgsForms) {
    struct Case {
        json args;
        std::optional<InstallArgs> accepted;
        std::string why;  // the argument error's reason when refused
    };
    const std::vector<Case> cases = {
        {{{"dir", "C:\\Игры"}, {"desktop", true}, {"autostart", false}}, InstallArgs{"C:\\Игры", true, false}, ""},
        {{{"autostart", true}, {"dir", ""}, {"desktop", false}, {"extra", 1}}, InstallArgs{"", false, true}, ""},
        {json::array({"C:\\Z", true, false}), InstallArgs{"C:\\Z", true, false}, ""},
        {{{"dir", "C:\\Z"}, {"desktop", true}}, std::nullopt, "missing field `autostart`"},
        {{{"desktop", true}, {"autostart", true}}, std::nullopt, "missing field `dir`"},
        {{{"dir", 1}, {"desktop", true}, {"autostart", true}}, std::nullopt, "invalid type: a number, expected a string"},
        {{{"dir", "C:\\Z"}, {"desktop", "yes"}, {"autostart", true}}, std::nullopt,
         "invalid type: a string, expected a boolean"},
        {json::array({"C:\\Z", true}), std::nullopt, "invalid length 2, expected struct InstallArgs with 3 elements"},
        {json::array({"C:\\Z", true, false, true}), std::nullopt,
         "invalid length 4, expected struct InstallArgs with 3 elements"},
        {json::array({true, true, false}), std::nullopt, "invalid type: a boolean, expected a string"},
        {json("C:\\Z"), std::nullopt, "invalid type: a string, expected struct InstallArgs"},
        {json(nullptr), std::nullopt, "invalid type: null, expected struct InstallArgs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        shell::Invocation call;
        call.command = "start_install";
        call.args = {{"args", c.args}};
        const auto read = read_install_args(call);
        if (c.accepted) {
            // A refused accepted-row is reported and skipped, because the field checks below would
            // dereference a failed result.
            if (!read) {
                ADD_FAILURE() << "refused: " << read.error();
                continue;
            }
            EXPECT_EQ(read->dir, c.accepted->dir);
            EXPECT_EQ(read->desktop, c.accepted->desktop);
            EXPECT_EQ(read->autostart, c.accepted->autostart);
        } else {
            // An accepted refused-row is reported and skipped, because read.error() on a success
            // would be invalid.
            if (read) {
                ADD_FAILURE() << "accepted";
                continue;
            }
            EXPECT_EQ(read.error(), shell::argument_error(call, "args", c.why));
        }
    }
}

// The boot answer's expected text, written here independently of the writer: nlohmann
// keeps object members sorted by key and writes compact JSON with the standard escapes.
std::string expected_dictionaries() {
    // Builds one object keyed by each language-table row's code, with the parsed dictionary as its
    // value. dump then yields the member order and escapes the boot answer is expected to have.
    json all = json::object();
    for (const LanguageEntry& row : language_table()) all[std::string(row.code)] = json::parse(row.dictionary_text);
    return all.dump();
}

struct BootCase {
    const char* name;
    bool uninstall_mode;
};

class BootTest : public CommandTest {
protected:
    // Splits the answer into its text without "check" and the check's own object, which
    // holds the free space of the disk at that moment.
    static std::pair<std::string, json> split_check(const std::string& reply) {
        // Relies on "check" coming directly before "payloadPresent" in the answer. If either key
        // is missing, the whole reply comes back with a null check, and the text comparison then
        // fails visibly.
        const std::size_t start = reply.find(",\"check\":");
        const std::size_t end = reply.find(",\"payloadPresent\":");
        if (start == std::string::npos || end == std::string::npos) return {reply, json()};
        // value is where the check object starts. The text before ",\"check\":" and the text from
        // ",\"payloadPresent\":" on are joined, and the object between them is parsed separately.
        const std::size_t value = start + std::string(",\"check\":").size();
        return {reply.substr(0, start) + reply.substr(end), json::parse(reply.substr(value, end - value))};
    }

    // The fixed start of the boot answer, up to and including dictionaries. Only mode and language
    // vary between the tests.
    std::string head(const char* mode, const char* language) const {
        return std::string("{\"mode\":\"") + mode + "\",\"debug\":false,\"version\":\"1.0.1\",\"sizeBytes\":32462848," +
               "\"language\":\"" + language + "\",\"languages\":[{\"code\":\"ru\",\"name\":\"Русский\"}," +
               "{\"code\":\"en\",\"name\":\"English\"}],\"dictionaries\":" + expected_dictionaries();
    }
    // The end of the answer. uninstallDir is the found install folder as a JSON string, or null,
    // and dataDir is Zarvo under local_app_data.
    std::string tail(const std::optional<std::string>& uninstall_dir) const {
        return ",\"payloadPresent\":true,\"uninstallDir\":" + (uninstall_dir ? json_text(*uninstall_dir) : "null") +
               ",\"dataDir\":" + json_text(os::join(m_ctx.local_app_data, "Zarvo")) + "}";
    }
    // Checks the check object field by field. The default given for ok is its opposite, so a
    // missing ok key fails. needBytes must equal space_needed for the payload embedded in the
    // running executable.
    void expect_check(const json& check, const std::string& dir, bool ok) {
        EXPECT_EQ(check.value("dir", ""), dir);
        EXPECT_EQ(check.value("problem", json()), json());
        EXPECT_EQ(check.value("writable", false), true);
        EXPECT_EQ(check.value("ok", !ok), ok);
        EXPECT_EQ(check.value("needBytes", 0), space_needed(embedded_install_source(current_exe_or_default())));
    }
};

// With nothing installed, the plan is a fresh install into Programs\Zarvo under local_app_data.
// The folder is unlocked, desktop is on, autostart is off, and there is no existing install.
TEST_F(BootTest, FreshMachine) {
    test::Page p = page();
    const Answer answer = p.ask("boot");
    ASSERT_EQ(answer.outcome, Outcome::resolved) << answer.json;
    const auto [text, check] = split_check(answer.json);
    const std::string dir = os::join(m_ctx.local_app_data, "Programs\\Zarvo");
    EXPECT_EQ(text, head("install", "ru") + ",\"plan\":{\"mode\":\"fresh\",\"dir\":" + json_text(dir) +
                        ",\"dirLocked\":false,\"desktop\":true,\"autostart\":false,\"existing\":null}" +
                        tail(std::nullopt));
    expect_check(check, dir, true);
}

// After install_old, the plan is an update into m_folder with the folder locked. It reports
// desktop off and autostart on, version 1.0.0 and kind managed, and uninstallDir names the folder.
TEST_F(BootTest, UpdateOverAnInstallOfThisSetup) {
    install_old(false, true);
    test::Page p = page(false, "en");
    const Answer answer = p.ask("boot");
    ASSERT_EQ(answer.outcome, Outcome::resolved) << answer.json;
    const auto [text, check] = split_check(answer.json);
    EXPECT_EQ(text, head("install", "en") + ",\"plan\":{\"mode\":\"update\",\"dir\":" + json_text(m_folder) +
                        ",\"dirLocked\":true,\"desktop\":false,\"autostart\":true,\"existing\":{\"dir\":" +
                        json_text(m_folder) + ",\"version\":\"1.0.0\",\"kind\":\"managed\"}}" + tail(m_folder));
    expect_check(check, m_folder, true);
}

// In an uninstall run over a legacy install, the top-level mode is uninstall while the plan's mode
// stays update. The existing entry carries version 0.9.4 and kind nsis.
TEST_F(BootTest, LegacyInstallInAnUninstallRun) {
    make_legacy_install();
    test::Page p = page(true);
    const Answer answer = p.ask("boot");
    ASSERT_EQ(answer.outcome, Outcome::resolved) << answer.json;
    const auto [text, check] = split_check(answer.json);
    EXPECT_EQ(text, head("uninstall", "ru") + ",\"plan\":{\"mode\":\"update\",\"dir\":" + json_text(m_folder) +
                        ",\"dirLocked\":true,\"desktop\":true,\"autostart\":true,\"existing\":{\"dir\":" +
                        json_text(m_folder) + ",\"version\":\"0.9.4\",\"kind\":\"nsis\"}}" + tail(m_folder));
    expect_check(check, m_folder, true);
}

// Even in an uninstall run with nothing installed, boot answers with a fresh plan and a folder
// check.
TEST_F(BootTest, UninstallRunWithoutInstallStillGivesPlanAndCheck) {
    test::Page p = page(true, "en");
    const Answer answer = p.ask("boot");
    ASSERT_EQ(answer.outcome, Outcome::resolved) << answer.json;
    const auto [text, check] = split_check(answer.json);
    const std::string dir = os::join(m_ctx.local_app_data, "Programs\\Zarvo");
    EXPECT_EQ(text, head("uninstall", "en") + ",\"plan\":{\"mode\":\"fresh\",\"dir\":" + json_text(dir) +
                        ",\"dirLocked\":false,\"desktop\":true,\"autostart\":false,\"existing\":null}" +
                        tail(std::nullopt));
    expect_check(check, dir, true);
}

// The default plan folder now lies under a local_app_data whose name is not valid Unicode. boot is
// rejected, and the message names the folder with the bad sequence replaced, so the text stays
// readable.
TEST_F(BootTest, PlanFolderThatIsNotUnicodeCannotBeWritten) {
    // A folder name holding an unpaired surrogate, as Windows allows.
    SetupContext ctx = m_ctx;
    ctx.local_app_data = os::join(m_ctx.local_app_data, "a\xED\xA0\x80");
    test::Page p(ctx, "ru");
    const Answer answer = p.ask("boot");
    EXPECT_EQ(answer.outcome, Outcome::rejected);
    EXPECT_NE(answer.json.find("not valid Unicode"), std::string::npos) << answer.json;
    EXPECT_NE(answer.json.find("a\xEF\xBF\xBD"), std::string::npos) << "the text names the folder readably";
}

// set_language trims blanks and ignores letter case, then stores the code as written in the
// language table. It retitles the window in that language, using the uninstall title in an
// uninstall run. A code absent from the table, including a regional form such as ru-RU, leaves the
// stored code at ru and makes no title call.
TEST_F(CommandTest, SetLanguageStoresTheTableCodeAndRetitles) {
    struct Case {
        bool uninstall_mode;
        const char* code;
        const char* stored;
        std::optional<std::string> title;
    };
    const std::vector<Case> cases = {
        {false, "  EN ", "en", tr("en", "window.title")},
        {true, "En", "en", tr("en", "window.titleUninstall")},
        {false, "ru", "ru", tr("ru", "window.title")},
        {false, "de", "ru", std::nullopt},
        {false, "ru-RU", "ru", std::nullopt},
    };
    for (const Case& c : cases) {
        test::Page p = page(c.uninstall_mode, "ru");
        EXPECT_EQ(p.ask("set_language", {{"code", c.code}}), kNullAnswer);
        EXPECT_EQ(p.shared().language.get(), c.stored) << c.code;
        std::vector<std::string> calls;
        if (c.title) calls.push_back("title " + *c.title);
        EXPECT_EQ(p.window()->calls(), calls) << c.code;
    }
}

TEST_F(CommandTest, CheckDirAnswersTheFolderCheck) {
    test::Page p = page();
    // An empty folder still resolves, not rejects, with ok false and problem "empty".
    const Answer empty = p.ask("check_dir", {{"dir", ""}});
    ASSERT_EQ(empty.outcome, Outcome::resolved);
    const json check = json::parse(empty.json);
    EXPECT_EQ(check["ok"], false);
    EXPECT_EQ(check["problem"], "empty");
    const Answer good = p.ask("check_dir", {{"dir", m_folder}});
    ASSERT_EQ(good.outcome, Outcome::resolved);
    EXPECT_EQ(json::parse(good.json)["dir"], m_folder);
    // The first blank in the answer must be the one in the folder's name, which shows the JSON is
    // written without spacing.
    EXPECT_EQ(good.json.find(' '), good.json.find(" Game")) << "compact but for the folder's own blank";
}

// On a fresh page, open_zarvo is refused with "not installed" in both the install run and the
// uninstall run.
TEST_F(CommandTest, OpenZarvoBeforeAnInstallIsRefused) {
    test::Page p = page();
    EXPECT_EQ(p.ask("open_zarvo"), rejected("not installed"));
    test::Page u = page(true);
    EXPECT_EQ(u.ask("open_zarvo"), rejected("not installed"));
}

// With a launch path pointing at a missing file, starting fails, and the rejection carries the
// system's error text, recognised by its "(os error " part.
TEST_F(CommandTest, OpenZarvoReportsAFailedStartInTheSystemsWords) {
    test::Page p = page();
    p.shared().launch_path.set(os::join(m_folder, "Zarvo.exe"));  // nothing there
    const Answer answer = p.ask("open_zarvo");
    EXPECT_EQ(answer.outcome, Outcome::rejected);
    EXPECT_NE(answer.json.find("(os error "), std::string::npos) << answer.json;
}

TEST_F(CommandTest, ZarvoRunningLooksAnywhereOrInOneFolder) {
    test::Page p = page();
    for (const json& args : {json::object(), json{{"dir", nullptr}}, json{{"dir", m_folder}}})
        EXPECT_EQ(p.ask("zarvo_running", args), (Answer{Outcome::resolved, "false"})) << args.dump();
    auto copy = test::StandIn::start(m_folder, "Zarvo.exe");
    ASSERT_TRUE(copy.has_value()) << copy.error().text;
    for (const json& args : {json::object(), json{{"dir", nullptr}}, json{{"dir", m_folder}}})
        EXPECT_EQ(p.ask("zarvo_running", args), (Answer{Outcome::resolved, "true"})) << args.dump();
    EXPECT_EQ(p.ask("zarvo_running", {{"dir", os::join(home(), "Elsewhere")}}), (Answer{Outcome::resolved, "false"}));
}

// cancel answers null and only sets the flag, and a repeated cancel leaves it set.
TEST_F(CommandTest, CancelSetsTheFlagWhateverRuns) {
    test::Page p = page();
    EXPECT_EQ(p.ask("cancel"), kNullAnswer);
    EXPECT_TRUE(p.shared().cancel_requested);
    EXPECT_EQ(p.ask("cancel"), kNullAnswer);
    EXPECT_TRUE(p.shared().cancel_requested);
}

// start_uninstall does not clear an earlier cancel. With nothing installed, its worker sends one
// failed message with code notInstalled and then clears busy.
TEST_F(CommandTest, StartUninstallLeavesAPendingCancelAlone) {
    test::Page p = page();
    p.ask("cancel");
    auto [channel, handle] = p.channel();
    EXPECT_EQ(p.ask("start_uninstall", {{"deleteData", false}, {"channel", handle}}), kNullAnswer);
    const auto messages = channel->wait_final();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], R"({"kind":"failed","error":{"code":"notInstalled"},"key":"error.notInstalled"})");
    EXPECT_TRUE(p.shared().cancel_requested);
    EXPECT_FALSE(p.shared().busy.load());
}

// Holds a worker at its first progress report until opened, so that `busy` stays set
// while the test makes its other calls; remembers which channel got that report.
struct Gate {
    // mutex and cv guard open and first, which the worker thread and the test thread both touch.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // Index of the channel that got the first report; -1 until one arrives.
    int first = -1;

    void hold(test::RecordingChannel& channel, int index) {
        // count is the number of messages sent on this channel so far, so only the first send
        // blocks. That send records its index, wakes wait_first, and then waits until release.
        channel.on_send = [this, index](const json&, std::size_t count) {
            if (count != 1) return;
            std::unique_lock lock(mutex);
            first = index;
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
        };
    }
    // Blocks until some held channel has received its first report, then returns that channel's
    // index.
    int wait_first() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return first >= 0; });
        return first;
    }
    // Setting open under the lock before notifying ensures a sender already waiting in hold sees
    // it and carries on.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// Valid start_install arguments for the given folder.
json install_args(const std::string& dir) { return {{"dir", dir}, {"desktop", true}, {"autostart", false}}; }

// The first install is held at its first report, so busy stays set. A second install and an
// uninstall made meanwhile resolve null but start nothing: their channels stay empty and the Other
// folder is never created.
TEST_F(CommandTest, StartsWhileAWorkerRunsAreIgnored) {
    test::Page p = page();
    Gate gate;
    auto [first, first_handle] = p.channel();
    gate.hold(*first, 0);
    EXPECT_EQ(p.ask("start_install", {{"args", install_args(m_folder)}, {"channel", first_handle}}), kNullAnswer);
    EXPECT_EQ(gate.wait_first(), 0);

    auto [second, second_handle] = p.channel();
    auto [third, third_handle] = p.channel();
    p.ask("cancel");
    EXPECT_EQ(p.ask("start_install", {{"args", install_args(os::join(home(), "Other"))}, {"channel", second_handle}}),
              kNullAnswer);
    EXPECT_EQ(p.ask("start_uninstall", {{"deleteData", true}, {"channel", third_handle}}), kNullAnswer);
    // The losing start did not clear the cancel meant for the running install.
    EXPECT_TRUE(p.shared().cancel_requested);
    // Cleared so the held install runs to done instead of meeting the cancel sent while it was
    // held.
    p.shared().cancel_requested = false;
    gate.release();

    const auto messages = first->wait_final();
    EXPECT_EQ(json::parse(messages.back())["kind"], "done");
    EXPECT_TRUE(second->messages().empty());
    EXPECT_TRUE(third->messages().empty());
    EXPECT_TRUE(os::is_dir(m_folder));
    EXPECT_FALSE(os::path_exists(os::join(home(), "Other")));
}

// Any number of start calls at once: exactly one starts a worker.
TEST_F(CommandTest, ExactlyOneOfManyStartsWins) {
    test::Page p = page();
    constexpr int kCalls = 8;
    Gate gate;
    std::vector<std::shared_ptr<test::RecordingChannel>> channels;
    std::vector<json> handles;
    for (int i = 0; i < kCalls; ++i) {
        auto [channel, handle] = p.channel();
        gate.hold(*channel, i);
        channels.push_back(channel);
        handles.push_back(handle);
    }
    std::vector<std::thread> callers;
    std::vector<Answer> answers(kCalls);
    // Each caller counts itself and spins until all have arrived, so the eight start calls overlap
    // as closely as the scheduler allows.
    std::atomic<int> ready{0};
    for (int i = 0; i < kCalls; ++i) {
        callers.emplace_back([&, i] {
            ++ready;
            while (ready < kCalls) std::this_thread::yield();
            answers[i] = p.ask("start_install", {{"args", install_args(m_folder)}, {"channel", handles[i]}});
        });
    }
    for (std::thread& t : callers) t.join();
    // Every caller gets null whether it won or not, so an answer does not reveal which start ran.
    for (const Answer& a : answers) EXPECT_EQ(a, kNullAnswer);
    // Still set because the winning worker is held at the gate.
    EXPECT_TRUE(p.shared().busy.load());
    const int winner = gate.wait_first();
    gate.release();
    // Only the winner's channel gets messages and ends with done. busy is cleared once that worker
    // has sent its final message.
    EXPECT_EQ(json::parse(channels[winner]->wait_final().back())["kind"], "done");
    for (int i = 0; i < kCalls; ++i) {
        if (i != winner) EXPECT_TRUE(channels[i]->messages().empty()) << i;
    }
    EXPECT_FALSE(p.shared().busy.load());
}

}  // namespace
}  // namespace zarvo

// The cleanup run: its arguments and start, its wait for the setup process, what it
// removes and what it must leave alone; in this process and as the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/gui.hpp"
#include "app/message_box.hpp"
#include "engine/cleanup.hpp"
#include "engine/i18n.hpp"
#include "engine/scope_guard.hpp"
#include "os/env.hpp"
#include "os/fault.hpp"
#include "os/fs.hpp"
#include "os/text.hpp"
#include "support/host.hpp"
#include "support/own_instance.hpp"
#include "support/run_program.hpp"
#include "support/standin.hpp"
#include "support/test_machine.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "os/win32/command_line.hpp"
#else
#include "os/posix/sim.hpp"
#include "os/posix/sim_services.hpp"
#endif

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A copy of this test program started by spawn_cleanup finds this variable set: it
// writes the arguments it received (each followed by a NUL) to the named file and ends
// before any test runs. That shows what the started program really got.
constexpr const char* kRecordVar = "ZARVO_TEST_SPAWN_RECORD";

using test::native_path;
using test::utf8_of;

const bool g_recorded_arguments = [] {
    const std::optional<std::string> record = os::get_env(kRecordVar);
    if (!record) return false;
    std::string bytes;
    for (const std::string& arg : os::command_line_args()) bytes += arg + '\0';
    const fs::path part = native_path(*record + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::error_code ec;
    fs::rename(part, native_path(*record), ec);
    std::_Exit(0);
}();

// How long a run here waits for a process that does not end. A run that waited for a
// process sits at least this long, so a run that ends sooner did not wait, however slow
// a busy machine makes the rest of its work.
constexpr auto kWaitLimit = 60s;

// The arguments the started copy of this program recorded in `record` (the program's
// path first), waiting for them with a generous limit; the record is removed.
std::vector<std::string> recorded_arguments(const std::string& record) {
    // The record appears whole, by a rename; but the program that renamed it may still
    // hold it open for the rename (under Wine with delete access), and until it lets go
    // an open without delete sharing fails. So the record counts as there once it can
    // be opened, not once it exists.
    std::string bytes;
    const auto deadline = Clock::now() + 60s;
    for (;;) {
        std::ifstream in(native_path(record), std::ios::binary);
        if (in.is_open()) {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            break;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    fs::remove(native_path(record));
    std::vector<std::string> got;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\0', at);
        got.emplace_back(bytes, at, end - at);
        at = end + 1;
    }
    return got;
}

// Short waits, so that a test that reaches a limit does not sit for hours.
CleanupTimings quick_timings() {
    CleanupTimings t;
    t.wait_limit = kWaitLimit;
    t.wait_interval = 50ms;
    t.uninstaller_retry_for = 3s;
    t.webview_retry_for = 3s;
    t.retry_interval = 50ms;
    return t;
}

class CleanupTest : public test::TestMachine {
protected:
    void SetUp() override {
        TestMachine::SetUp();
        m_ctx = context();
        m_temp = m_ctx.temp_dir;
        dir_at(m_temp);
    }

    // Creates a folder given by its full path.
    void dir_at(std::string_view path) {
        write_file(os::join(path, ".keep"), "");
        static_cast<void>(os::remove_file(os::join(path, ".keep")));
    }

    // Where a started copy of this program records its arguments.
    std::string record_file() {
#ifdef _WIN32
        return os::join(home(), "arguments.rec");
#else
        return utf8_of(sim_root() / "arguments.rec");
#endif
    }

    // The id of a process that has ended (its object stays known while the test runs).
    std::uint32_t ended_pid() {
        if (!m_ended) {
            auto standin = test::StandIn::start(dir("Ended"), "Zarvo.exe");
            EXPECT_TRUE(standin.has_value()) << (standin ? "" : standin.error().text);
            if (!standin) return 0;
            standin->stop();
            m_ended.emplace(std::move(*standin));
        }
        return m_ended->pid();
    }

    // The names below `folder`, or nullopt when it is gone.
    std::optional<std::vector<std::string>> contents(std::string_view folder) {
        if (!os::path_exists_no_follow(folder)) return std::nullopt;
        std::vector<std::string> names;
        for (const auto& [name, value] : snapshot_tree(folder).entries)
            if (!name.empty()) names.push_back(name);
        return names;
    }

    SetupContext m_ctx;
    std::string m_temp;
    std::optional<test::StandIn> m_ended;
};

using Names = std::optional<std::vector<std::string>>;

TEST(CleanupArguments, NameTheProcessAndOnlyTheFoldersGiven) {
    using Args = std::vector<std::string>;
    const struct {
        std::optional<std::string_view> dir, webview;
        Args args;
    } cases[] = {
        {std::nullopt, std::nullopt, {"--finish", "--wait-pid", "4711"}},
        {"C:\\Games\\Zarvo", std::nullopt, {"--finish", "--wait-pid", "4711", "--dir", "C:\\Games\\Zarvo"}},
        {std::nullopt, "C:\\T\\W", {"--finish", "--wait-pid", "4711", "--webview", "C:\\T\\W"}},
        {"", "", {"--finish", "--wait-pid", "4711", "--dir", "", "--webview", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanup_arguments(4711, c.dir, c.webview), c.args);
    EXPECT_EQ(cleanup_arguments(4294967295u, std::nullopt, std::nullopt)[2], "4294967295");
    EXPECT_EQ(cleanup_copy_name(4711), "Zarvo-Cleanup-4711.exe");
}

TEST_F(CleanupTest, ClearsTheInstallFolderUnlessItHoldsAnInstallAgain) {
    const struct {
        const char* what;
        std::vector<std::string> files;  // a name ending in a backslash is a folder
        Names left;                      // nullopt: the folder is gone
    } cases[] = {
        {"only the uninstaller", {"uninstall.exe"}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"user file", {"uninstall.exe", "saves.dat"}, Names{{"saves.dat"}}},
        {"user folder", {"uninstall.exe", "Карты\\"}, Names{{"Карты\\"}}},
        {"installed again", {"uninstall.exe", "Zarvo.exe", "zarvo-install.json"},
         Names{{"Zarvo.exe", "uninstall.exe", "zarvo-install.json"}}},
        {"manifest name taken by a folder", {"uninstall.exe", "zarvo-install.json\\"},
         Names{{"uninstall.exe", "zarvo-install.json\\"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string folder = dir("case" + std::to_string(++n) + "\\Игры Zarvo");
        for (const std::string& f : c.files) {
            if (f.ends_with('\\'))
                dir_at(os::join(folder, f.substr(0, f.size() - 1)));
            else
                write_file(os::join(folder, f), "bytes of " + f);
        }
        const test::Snapshot before = snapshot_tree(folder);
        // Ending a process takes its own time, which is not the run's.
        const std::uint32_t pid = ended_pid();
        const auto started = Clock::now();
        EXPECT_EQ(run_cleanup(m_ctx, pid, folder, std::nullopt, quick_timings()), 0) << c.what;
        // An ended process is not waited for (and the next case would wait as long).
        ASSERT_LT(Clock::now() - started, kWaitLimit) << c.what << ": the run waited for a process that had ended";
        EXPECT_EQ(contents(folder), c.left) << c.what;
        if (c.left && c.left->size() == c.files.size()) EXPECT_EQ(test::diff(before, snapshot_tree(folder)), "");
    }
    // A folder that is already gone is no trouble.
    EXPECT_EQ(run_cleanup(m_ctx, ended_pid(), os::join(home(), "never there"), std::nullopt, quick_timings()), 0);
}

TEST_F(CleanupTest, WaitsUntilTheProcessEnds) {
    auto standin = test::StandIn::start(dir("Running"), "Zarvo.exe");
    ASSERT_TRUE(standin.has_value()) << standin.error().text;
    const std::string folder = dir("Zarvo");
    write_file(os::join(folder, "uninstall.exe"), "MZ");
    const auto started = Clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(500ms);
        // The folder must still be there while the process runs.
        EXPECT_TRUE(os::path_exists(os::join(folder, "uninstall.exe")));
        standin->stop();
    });
    run_cleanup(m_ctx, standin->pid(), folder, std::nullopt, quick_timings());
    const auto waited = Clock::now() - started;
    stopper.join();
    EXPECT_GE(waited, 500ms);
    // It ended with the process, which may take a while to stop, not at the limit.
    EXPECT_LT(waited, kWaitLimit);
    EXPECT_FALSE(os::path_exists_no_follow(folder));
}

TEST_F(CleanupTest, StopsWaitingAtTheLimit) {
    const std::string folder = dir("Zarvo");
    write_file(os::join(folder, "uninstall.exe"), "MZ");
    CleanupTimings timings = quick_timings();
    timings.wait_limit = 400ms;
    const auto started = Clock::now();
    // This test's own process runs on throughout.
    run_cleanup(m_ctx, os::current_process_id(), folder, std::nullopt, timings);
    EXPECT_GE(Clock::now() - started, 400ms);
    EXPECT_FALSE(os::path_exists_no_follow(folder));
}

TEST_F(CleanupTest, RetriesAnUninstallerThatIsBrieflyHeld) {
    if (!os::fault::available()) GTEST_SKIP() << "fault injection is a twin feature; Windows locks the file below";
    const std::string folder = dir("Zarvo");
    write_file(os::join(folder, "uninstall.exe"), "MZ");
    const std::uint32_t pid = ended_pid();
    os::fault::arm(1, win32_error::sharing_violation);
    const auto started = Clock::now();
    run_cleanup(m_ctx, pid, folder, std::nullopt, quick_timings());
    os::fault::disarm();
    EXPECT_GE(Clock::now() - started, quick_timings().retry_interval);
    EXPECT_FALSE(os::path_exists_no_follow(folder));
}

#ifdef _WIN32
// Holds a file open without delete sharing, as a running image is held.
struct LockedFile {
    explicit LockedFile(const std::string& path) {
        const std::u16string wide = text::to_utf16(path);
        handle = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~LockedFile() { release(); }
    void release() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    HANDLE handle;
};

TEST_F(CleanupTest, LockedUninstallerIsRetriedThenLeft) {
    const std::string folder = dir("Zarvo");
    const std::string uninstaller = os::join(folder, "uninstall.exe");
    write_file(uninstaller, "MZ");
    {
        // Released while the run retries: deleted, and the folder with it.
        LockedFile lock(uninstaller);
        ASSERT_NE(lock.handle, INVALID_HANDLE_VALUE);
        ASSERT_FALSE(os::remove_file(uninstaller).has_value()) << "the lock does not hold off a deletion";
        const std::uint32_t pid = ended_pid();
        // Retried for as long as a busy machine may take to let the releaser run.
        CleanupTimings timings = quick_timings();
        timings.uninstaller_retry_for = kWaitLimit;
        std::thread releaser([&] {
            std::this_thread::sleep_for(400ms);
            lock.release();
        });
        run_cleanup(m_ctx, pid, folder, std::nullopt, timings);
        releaser.join();
        EXPECT_FALSE(os::path_exists_no_follow(folder));
    }
    {
        // Held past the retries: it stays, and so does the folder around it.
        dir_at(folder);
        write_file(uninstaller, "MZ");
        LockedFile lock(uninstaller);
        ASSERT_NE(lock.handle, INVALID_HANDLE_VALUE);
        const std::uint32_t pid = ended_pid();
        const auto started = Clock::now();
        run_cleanup(m_ctx, pid, folder, std::nullopt, quick_timings());
        EXPECT_GE(Clock::now() - started, quick_timings().uninstaller_retry_for);
        EXPECT_TRUE(os::path_exists(uninstaller));
    }
}
#endif

TEST_F(CleanupTest, RemovesOnlyAWebViewFolderDirectlyInTheTempFolder) {
    std::string temp = m_temp;
    while (temp.ends_with('\\')) temp.pop_back();
    std::string upper = temp;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string other = dir("Elsewhere");
    const struct {
        const char* what;
        std::string temp_dir;  // the context's temp folder as written
        std::string create;    // the folder that exists
        std::string given;     // the folder named on the command line
        bool removed;
    } cases[] = {
        {"plain", temp + "\\", temp + "\\Zarvo-Setup-WebView-1234", temp + "\\Zarvo-Setup-WebView-1234", true},
        {"trailing backslash", temp + "\\", temp + "\\Zarvo-Setup-WebView-1",
         temp + "\\Zarvo-Setup-WebView-1\\", true},
        {"temp without backslash", temp, temp + "\\Zarvo-Setup-WebView-2", temp + "\\Zarvo-Setup-WebView-2", true},
        {"temp in other case", upper + "\\", temp + "\\Zarvo-Setup-WebView-3", temp + "\\Zarvo-Setup-WebView-3", true},
        {"bare prefix", temp, temp + "\\Zarvo-Setup-WebView-", temp + "\\Zarvo-Setup-WebView-", true},
        {"name in other case", temp, temp + "\\zarvo-setup-webview-1234", temp + "\\zarvo-setup-webview-1234", false},
        {"short name", temp, temp + "\\Zarvo-Setup-WebVie", temp + "\\Zarvo-Setup-WebVie", false},
        {"one level down", temp, temp + "\\sub\\Zarvo-Setup-WebView-1234", temp + "\\sub\\Zarvo-Setup-WebView-1234",
         false},
        {"outside the temp folder", temp, other + "\\Zarvo-Setup-WebView-1234", other + "\\Zarvo-Setup-WebView-1234",
         false},
        {"up again", temp, temp + "\\Zarvo-Setup-WebView-9", temp + "\\Zarvo-Setup-WebView-9\\..", false},
        {"relative", temp, temp + "\\Zarvo-Setup-WebView-8", "Zarvo-Setup-WebView-8", false},
    };
    for (const auto& c : cases) {
        write_file(os::join(c.create, "EBWebView\\Default\\Cookies"), "cookie");
        SetupContext ctx = m_ctx;
        ctx.temp_dir = c.temp_dir;
        EXPECT_EQ(is_webview_data_dir(ctx.temp_dir, c.given), c.removed) << c.what;
        run_cleanup(ctx, ended_pid(), std::nullopt, c.given, quick_timings());
        EXPECT_EQ(os::path_exists_no_follow(c.create), !c.removed) << c.what;
        EXPECT_TRUE(os::is_dir(temp)) << c.what;
    }
}

#ifndef _WIN32
TEST_F(CleanupTest, WebViewFolderThatIsALinkGoesAloneWithoutItsTarget) {
    const std::string target = dir("Precious");
    write_file(os::join(target, "photo.jpg"), "bytes");
    const std::string link = os::join(m_temp, "Zarvo-Setup-WebView-55");
    fs::create_directory_symlink(*os::sim::to_host(target), *os::sim::to_host(link));
    run_cleanup(m_ctx, ended_pid(), std::nullopt, link, quick_timings());
    EXPECT_FALSE(os::path_exists_no_follow(link));
    EXPECT_EQ(read_file(os::join(target, "photo.jpg")), "bytes");
}
#endif

TEST_F(CleanupTest, StaleCopiesAreRecognisedByTheirExactName) {
    const std::vector<std::string> deleted = {"Zarvo-Cleanup-4711.exe", "Zarvo-Cleanup-.exe"};
    const std::vector<std::string> kept = {"zarvo-cleanup-4712.exe", "Zarvo-Cleanup-4713.EXE",
                                           "Zarvo-Cleanup-4714.tmp", "Zarvo-Cleanup-4715.exe.bak",
                                           "My Zarvo-Cleanup-4716.exe", "Zarvo-Setup-WebView-4717"};
    for (const auto& name : deleted) write_file(os::join(m_temp, name), "MZ");
    for (const auto& name : kept) write_file(os::join(m_temp, name), "MZ");
    write_file(os::join(m_temp, "Zarvo-Cleanup-4718.exe\\inside"), "a folder of that name stays");
    // A copy of a setup that was read-only (from read-only media, say) is read-only too.
    ASSERT_TRUE(test::set_read_only(os::join(m_temp, deleted.front())));
    // A name holding backslashes, as a Unix name can: joined to the folder it would name
    // a file of the user's elsewhere.
    const std::string game = os::join(*os::parent(*os::parent(os::join(m_temp, "x"))), "Games\\game.exe");
    write_file(game, "the user's game");
    const bool odd = test::make_host_entry(m_temp, "Zarvo-Cleanup-\\..\\..\\Games\\game.exe", false);
    remove_stale_cleanup_copies(m_temp);
    for (const auto& name : deleted) EXPECT_FALSE(os::path_exists_no_follow(os::join(m_temp, name))) << name;
    for (const auto& name : kept) EXPECT_TRUE(os::path_exists(os::join(m_temp, name))) << name;
    EXPECT_TRUE(os::path_exists(os::join(m_temp, "Zarvo-Cleanup-4718.exe\\inside")));
    EXPECT_TRUE(odd) << "the oddly named file could not be made";
    EXPECT_EQ(read_file(game), "the user's game");
    // A temp folder that cannot be listed is no trouble either.
    remove_stale_cleanup_copies(os::join(home(), "no temp here"));
}

#ifdef _WIN32
TEST_F(CleanupTest, RunningCopyStaysForALaterRun) {
    auto running = test::StandIn::start(m_temp, "Zarvo-Cleanup-77.exe");
    ASSERT_TRUE(running.has_value()) << running.error().text;
    write_file(os::join(m_temp, "Zarvo-Cleanup-78.exe"), "MZ");
    remove_stale_cleanup_copies(m_temp);
    EXPECT_TRUE(os::path_exists(running->exe()));
    EXPECT_FALSE(os::path_exists(os::join(m_temp, "Zarvo-Cleanup-78.exe")));
    running->stop();
    remove_stale_cleanup_copies(m_temp);
    EXPECT_FALSE(os::path_exists(running->exe()));
}

TEST(CommandLine, StandardSplittingGivesEveryArgumentBack) {
    const std::vector<std::string> args = {
        "", " ", "plain", "two words", "tab\there", "trailing\\", "two trailing\\\\", "with space\\",
        "C:\\Program Files\\Zarvo\\", "quote\"inside", "\"", "\\\"", "\\\\\"x", "ends\\\\\"", "a\\\\b c",
        "Юникод папка\\", "new\nline", "\v", "\"\"", "--dir",
    };
    const std::wstring program = L"C:\\Program Files (x86)\\Zarvo Setup\\zarvo-setup.exe";
    const std::wstring line = os::win32::build_command_line(program, args);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ScopeGuard free_argv([&] { LocalFree(argv); });
    ASSERT_EQ(argc, static_cast<int>(args.size()) + 1);
    EXPECT_EQ(std::wstring(argv[0]), program);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring got = argv[i + 1];
        EXPECT_EQ(text::from_utf16(std::u16string(got.begin(), got.end())), args[i]) << i;
    }
}
#endif

TEST_F(CleanupTest, SpawnStartsTheCopyOrTheSetupWithItsArguments) {
    const std::string self = os::module_file_name().value_or("");
    ASSERT_FALSE(self.empty());
    const std::string record = record_file();
    const test::ScopedEnv record_var(kRecordVar, record);
    const std::uint32_t pid = os::current_process_id();
    const std::string copy_name = cleanup_copy_name(pid);

    const struct {
        std::optional<std::string> dir, webview;
        std::string temp;  // the temp folder handed over
    } cases[] = {
        {std::nullopt, std::nullopt, m_temp},
        {std::nullopt, m_temp + "Zarvo-Setup-WebView-" + std::to_string(pid), m_temp},
        {"C:\\Program Files\\Zarvo\\", std::nullopt, m_temp},
        {"C:\\Игры\\\"Zarvo\" \\\\", "C:\\x\\\\\\", os::join(home(), "Новая папка\\Temp")},
        {"", "", m_temp},
        {" \tleading and trailing\t ", "a\\\\b\\\\\\\"c\"", m_temp},
    };
    for (const auto& c : cases) {
        const std::string what = c.dir.value_or("<no dir>") + " | " + c.webview.value_or("<no webview>");
        const std::string copy = os::join(c.temp, copy_name);
        // A copy left by an earlier run of the same id is replaced.
        if (c.dir && os::is_dir(c.temp)) write_file(copy, "not a program");

        [&] {  // a failed ASSERT ends this case only
            auto spawned = spawn_cleanup(c.temp, self, c.dir, c.webview);
            ASSERT_TRUE(spawned.has_value()) << what << ": " << spawned.error().text;

            const std::vector<std::string> got = recorded_arguments(record);
            ASSERT_FALSE(got.empty()) << what << ": the started program recorded nothing";
            EXPECT_EQ(got[0], c.dir ? copy : self) << what;
            EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
                      cleanup_arguments(pid, c.dir, c.webview))
                << what;
            EXPECT_EQ(os::path_exists(copy), c.dir.has_value()) << what;
        }();
        // The copy goes once its run has ended.
        for (auto until = Clock::now() + 30s; os::path_exists(copy) && Clock::now() < until;) {
            if (!os::remove_file(copy)) std::this_thread::sleep_for(50ms);
        }
    }
}

// A window run whose shell application could not be built (on Windows, an engine that
// never answered the environment's creation, whose loader stays loaded in its folder):
// the box, exit code 1, and the cleanup run for the data folder that is left.
TEST_F(CleanupTest, AnUnbuiltWindowRunLeavesItsDataFolderToTheCleanupRun) {
    const std::string self = os::module_file_name().value_or("");
    ASSERT_FALSE(self.empty());
    const std::string record = record_file();
#ifndef _WIN32
    std::vector<std::string> boxes;
    os::sim::set_dialog_handler([&](std::string_view title, std::string_view text, std::uint32_t) {
        boxes.push_back(std::string(title) + " | " + std::string(text));
        return 1;
    });
#endif
    const test::ScopedEnv record_var(kRecordVar, record);
    const std::uint32_t pid = os::current_process_id();
    const std::string data_dir = webview_data_dir_for(m_temp, pid);
    dir_at(data_dir);
    const std::string detail = "the WebView2 environment did not answer within 60 s";

    EXPECT_EQ(end_unbuilt_run(m_ctx, "en", data_dir, detail), kExitWindowFailed);
    const std::vector<std::string> got = recorded_arguments(record);
    ASSERT_FALSE(got.empty()) << "no cleanup run was started";
    EXPECT_EQ(got[0], self);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), cleanup_arguments(pid, std::nullopt, data_dir));
#ifndef _WIN32
    os::sim::set_dialog_handler({});
    EXPECT_EQ(boxes, std::vector<std::string>{tr("en", "native.title") + " | " +
                                              fill_detail_placeholder(tr("en", "native.windowFailed"), detail)});
#endif
}

TEST_F(CleanupTest, SpawnFailuresAreReturned) {
    const std::string self = os::module_file_name().value_or("");
    const std::string missing = os::join(home(), "no such setup.exe");
    const std::string file = os::join(home(), "a file");
    write_file(file, "x");
    const struct {
        const char* what;
        std::string temp, setup;
        std::optional<std::string_view> dir;
    } cases[] = {
        {"temp folder below a file", os::join(file, "Temp"), self, "C:\\Zarvo"},
        {"setup that cannot be copied", m_temp, missing, "C:\\Zarvo"},
        {"setup that cannot be started", m_temp, missing, std::nullopt},
    };
    for (const auto& c : cases) {
        auto spawned = spawn_cleanup(c.temp, c.setup, c.dir, std::nullopt);
        EXPECT_FALSE(spawned.has_value()) << c.what;
    }
    EXPECT_FALSE(os::path_exists(os::join(m_temp, cleanup_copy_name(os::current_process_id()))));
}

// The real program, as the setup starts it: exit code 0, nothing printed, and the same
// removals as in this process.
TEST_F(CleanupTest, ProgramClearsWhatItIsGiven) {
    const fs::path exe = test::built_setup_exe();
    ASSERT_TRUE(fs::exists(exe)) << utf8_of(exe);
    const test::OwnInstance own;
    std::vector<test::EnvChange> env;
#ifdef _WIN32
    env = {{"TMP", m_temp}, {"TEMP", m_temp}, own.env()};
#else
    env = {{"ZARVO_SIM_ROOT", utf8_of(sim_root())}, own.env()};
#endif
    const std::string pid = std::to_string(ended_pid());

    const std::string cleared = dir("Игры\\Zarvo Game");
    write_file(os::join(cleared, "uninstall.exe"), "MZ");
    const std::string webview = os::join(m_temp, "Zarvo-Setup-WebView-31337");
    write_file(os::join(webview, "EBWebView\\Local State"), "{}");
    const std::string stale = os::join(m_temp, "Zarvo-Cleanup-4711.exe");
    write_file(stale, "MZ");
    test::ProgramResult r = test::run_program(
        utf8_of(exe), {"--finish", "--wait-pid", pid, "--dir", cleared, "--webview", webview + "\\"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(os::path_exists_no_follow(cleared));
    EXPECT_TRUE(os::is_dir(os::join(home(), "Игры")));
    EXPECT_FALSE(os::path_exists_no_follow(webview));
    EXPECT_FALSE(os::path_exists_no_follow(stale));

    const std::string reinstalled = dir("Zarvo");
    for (const char* name : {"Zarvo.exe", "uninstall.exe", "zarvo-install.json"})
        write_file(os::join(reinstalled, name), name);
    const test::Snapshot before = snapshot_tree(reinstalled);
    r = test::run_program(utf8_of(exe), {"--finish", "--wait-pid", pid, "--dir", reinstalled}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test::diff(before, snapshot_tree(reinstalled)), "");
}

}  // namespace
}  // namespace zarvo

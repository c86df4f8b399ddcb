// Running copies of the application, found among real processes: copies of the stand-in
// application started under chosen names from chosen folders. Other tests may run
// copies of their own at the same time, so every check looks only at this test's pids
// (or confines the search to this test's folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/context.hpp"
#include "engine/paths.hpp"
#include "engine/procs.hpp"
#include "engine/scope_guard.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/process.hpp"
#include "os/text.hpp"
#include "support/standin.hpp"
#include "support/test_machine.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "os/win32/command_line.hpp"
#else
#include <stdlib.h>

#include <filesystem>

#include "os/posix/sim.hpp"
#endif

namespace zarvo {
namespace {

using test::StandIn;

// A machine of its own for each test; the copies started are stopped before it goes.
class ProcsTest : public test::TestMachine {
protected:
    void SetUp() override {
        TestMachine::SetUp();
        m_ctx = context();
    }
    // The copies are released before the base tears down the machine they run on.
    void TearDown() override {
        m_copies.clear();
        TestMachine::TearDown();
    }

    // Only joins the path: unlike dir(), it creates nothing, so start() and the tests choose which
    // folders exist.
    std::string folder(std::string_view name) const { return os::join(home(), name); }

    // Starts a copy and keeps it for the rest of the test.
    const StandIn& start(const std::string& where, std::string_view file_name = "Zarvo.exe") {
        auto copy = StandIn::start(where, file_name);
        // A failed start is recorded. The exception then ends the test (gtest reports it), so no
        // caller works with a copy that does not exist.
        EXPECT_TRUE(copy) << where << ": " << copy.error().text;
        if (!copy) throw std::runtime_error("stand-in not started");
        // A deque keeps references to existing elements valid on push_back, so the reference
        // returned below stays usable while more copies start.
        m_copies.push_back(std::move(*copy));
        return m_copies.back();
    }

    // Keeps the list's order, so pid comparisons also check the order of the results.
    static std::vector<std::uint32_t> pids(const std::vector<ProcessInfo>& list) {
        std::vector<std::uint32_t> out;
        for (const ProcessInfo& p : list) out.push_back(p.pid);
        return out;
    }
    static bool contains(const std::vector<ProcessInfo>& list, std::uint32_t pid) {
        return std::ranges::any_of(list, [&](const ProcessInfo& p) { return p.pid == pid; });
    }

    SetupContext m_ctx;
    std::deque<StandIn> m_copies;  // references to its elements stay valid
};

// Only the exact name Zarvo.exe matches, with ASCII letters in any case. Blanks, other extensions,
// extra characters and lookalike non-ASCII letters do not.
TEST(AppImageName, OnlyAsciiLetterCaseMayDiffer) {
    struct Case {
        std::string_view name;
        bool matches;
    };
    const Case cases[] = {
        {"Zarvo.exe", true},
        {"ZARVO.EXE", true},
        {"zArVo.ExE", true},
        {"Zarvo.exe ", false},
        {" Zarvo.exe", false},
        {"Zarvo.ex", false},
        {"Zarvo.exe.exe", false},
        {"Zarvo1.exe", false},
        {"Zarvo.com", false},
        {"Zarv\xD0\xBE.exe", false},  // a Cyrillic o
        {"\xC5\xBB" "arvo.exe", false},  // a Z with a dot above
        {"zarvo-setup.exe", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_app_image_name(c.name), c.matches) << c.name;
}

TEST_F(ProcsTest, CopyInTheInstallFolderIsFoundThereAndAnywhere) {
    // Install folders hold any letters and may be up to 200 characters long.
    const std::string words = "Очень длинное имя папки ";
    // UTF-16 length of the path without padding; each Cyrillic letter counts as one unit.
    const std::size_t used = text::to_utf16(folder(words + "\\Zarvo")).size();
    ASSERT_LT(used, 200u);
    // Pads with 'x' so the whole path is exactly 200 UTF-16 units, the longest install folder.
    const std::string longest = folder(words + std::string(200 - used, 'x') + "\\Zarvo");
    ASSERT_EQ(text::to_utf16(longest).size(), 200u);
    for (const std::string& install : {folder("Игры\\Zarvo"), longest}) {
        SCOPED_TRACE(install);
        // Failed ASSERTs return from this lambda only, so the second folder is still tested.
        [&] {  // a failed ASSERT ends this case only
            const StandIn& copy = start(install);

            std::vector<ProcessInfo> in_dir = find_running_in(m_ctx, install);
            // Exactly one pid is expected: other tests' copies live in other folders.
            ASSERT_EQ(pids(in_dir), std::vector<std::uint32_t>{copy.pid()});
            EXPECT_TRUE(same_path(in_dir[0].exe, os::join(install, "Zarvo.exe"))) << in_dir[0].exe;
            EXPECT_EQ(find_running(m_ctx, install), in_dir);
            EXPECT_TRUE(contains(find_running(m_ctx, std::nullopt), copy.pid()));
            EXPECT_TRUE(contains(list_processes(m_ctx), copy.pid()));

            // The folder is compared as a path, not as text.
            std::string upper = install;
            // Raises ASCII letters only; the bytes of Cyrillic text are left as they are.
            std::ranges::transform(upper, upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
            std::string slashes = install;
            std::ranges::replace(slashes, '\\', '/');
            for (const std::string& spelling :
                 {install + "\\", install + "\\\\", upper, slashes, "\\\\?\\" + install}) {
                EXPECT_EQ(pids(find_running_in(m_ctx, spelling)), std::vector<std::uint32_t>{copy.pid()}) << spelling;
            }
        }();
    }
}

// "Zarvo Old" shares the install folder's name as a prefix, and "Zarvo\\bin" lies inside it.
// Neither counts as running in the install; only a search without a folder finds them.
TEST_F(ProcsTest, CopyInAnotherFolderIsFoundOnlyWithoutAFolder) {
    const std::string install = dir("Zarvo");
    const StandIn& elsewhere = start(folder("Zarvo Old"));
    const StandIn& nested = start(folder("Zarvo\\bin"));

    for (std::uint32_t pid : {elsewhere.pid(), nested.pid()}) {
        EXPECT_TRUE(contains(find_running(m_ctx, std::nullopt), pid));
        EXPECT_FALSE(contains(find_running(m_ctx, install), pid));
        EXPECT_FALSE(contains(find_running_in(m_ctx, install), pid));
    }
}

TEST_F(ProcsTest, ImageNameMustBeTheApplicationsUpToAsciiCase) {
    struct Case {
        std::string_view name;
        bool found;
    };
    const Case cases[] = {
        {"ZARVO.EXE", true},
        {"zarvo.exe", true},
        {"Zarvo2.exe", false},
        {"Zarvo.exe.exe", false},
        {"Zarvo-setup.exe", false},
    };
    std::vector<std::pair<const Case*, std::uint32_t>> started;
    int n = 0;
    // Each name runs from its own folder (n1, n2, …), so the copies do not overwrite each other's
    // files.
    for (const Case& c : cases) started.emplace_back(&c, start(folder("n" + std::to_string(++n)), c.name).pid());

    std::vector<ProcessInfo> all = list_processes(m_ctx);
    for (auto [c, pid] : started) EXPECT_EQ(contains(all, pid), c->found) << c->name;
}

TEST_F(ProcsTest, TwoCopiesComeInSnapshotOrder) {
    const std::string install = folder("Zarvo");
    const std::uint32_t a = start(install).pid();
    // The second copy runs the same file, as a second start of the program would.
    auto b_process = os::start_process(os::join(install, "Zarvo.exe"), {});
    ASSERT_TRUE(b_process) << b_process.error().text;
    // Kills b when the test leaves, a failed ASSERT included.
    ScopeGuard stop_b([&] { b_process->kill(); });
    const std::uint32_t b = b_process->pid();

    std::vector<std::uint32_t> expected;
    // The order expected is the order in which a fresh process snapshot lists the two pids.
    for (const os::ProcessEntry& e : os::process_snapshot()) {
        if (e.pid == a || e.pid == b) expected.push_back(e.pid);
    }
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(pids(find_running_in(m_ctx, install)), expected);
}

TEST_F(ProcsTest, SandboxRootKeepsOnlyCopiesInsideIt) {
    const StandIn& inside = start(folder("Sandbox\\Zarvo"));
    const StandIn& outside = start(folder("Zarvo"));

    SetupContext sandboxed = m_ctx;
    // The unsandboxed context is copied, and only the root is added.
    sandboxed.sandbox_root = folder("Sandbox");
    std::vector<ProcessInfo> found = list_processes(sandboxed);
    // Only the copy under the root is listed; the other copy, still running, is left out.
    ASSERT_EQ(pids(found), std::vector<std::uint32_t>{inside.pid()});
    EXPECT_TRUE(same_path(found[0].exe, inside.exe())) << found[0].exe;
    EXPECT_TRUE(contains(list_processes(m_ctx), outside.pid()));
}

TEST_F(ProcsTest, EndedCopyAndTheRunningTestAreNotListed) {
    const std::string install = folder("Zarvo");
    start(install);
    ASSERT_EQ(find_running_in(m_ctx, install).size(), 1u);
    const std::uint32_t pid = m_copies.back().pid();
    EXPECT_TRUE(os::process_running(pid));

    // A stopped copy is no longer running and drops out of the search.
    EXPECT_TRUE(m_copies.back().stop()) << "the copy did not quit on its quit event";
    EXPECT_FALSE(os::process_running(pid));
    EXPECT_TRUE(find_running_in(m_ctx, install).empty());

    // The test process is left out, and its image path can be read, so it is not its path that
    // keeps it off the list.
    EXPECT_FALSE(contains(list_processes(m_ctx), os::current_process_id()));
    EXPECT_TRUE(os::process_image_path(os::current_process_id()));
}

#ifndef _WIN32
// Every sim root is a machine of its own: tests that run side by side never see each
// other's copies.
TEST_F(ProcsTest, CopiesOnAnotherSimulatedMachineAreNotListed) {
    const StandIn& copy = start(folder("Zarvo"));
    // mkdtemp fills in the XXXXXX in place, which is why the buffer is a writable string.
    std::string other = (std::filesystem::temp_directory_path() / "zarvo-other-XXXXXX").native();
    ASSERT_NE(mkdtemp(other.data()), nullptr);
    // Restores this test's sim root and removes the other one on any exit, so a failed check
    // leaves neither behind.
    ScopeGuard back([&] {
        os::sim::set_root(sim_root());
        std::error_code ec;
        std::filesystem::remove_all(other, ec);
    });
    // After the switch the lookups see the other sim root, where this copy does not run.
    os::sim::set_root(other);
    EXPECT_FALSE(contains(list_processes(m_ctx), copy.pid()));
    os::sim::set_root(sim_root());
    EXPECT_TRUE(contains(list_processes(m_ctx), copy.pid()));
}
#endif

TEST_F(ProcsTest, MissingProgramDoesNotStart) {
    auto started = os::start_process(folder("Nowhere\\Zarvo.exe"), {});
    ASSERT_FALSE(started);
    // A missing program file fails with not_found rather than starting anything.
    EXPECT_EQ(started.error().kind, IoKind::not_found) << started.error().text;
}

#ifdef _WIN32
// The argument list covers an empty argument, blanks, trailing backslashes, quotes,
// backslash-quote pairs, a tab, Cyrillic text and a lone quote. Each must come back unchanged when
// the built line is split by the system's standard parser.
TEST(CommandLine, StandardSplittingGivesEveryArgumentBack) {
    const std::vector<std::string> args = {
        "--finish", "", "plain", "with space", "C:\\Program Files\\Zarvo\\", "trailing\\",
        "a\"quote", "back\\\"slash-quote", "\\\\server\\share", "tab\there", "Игры Zarvo", "\"",
    };
    std::wstring line = os::win32::build_command_line(L"C:\\Some Folder\\setup.exe", args);
    int count = 0;
    // The array comes from the system and must be released with LocalFree, which the guard below
    // does even when an ASSERT fails.
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    ScopeGuard free_argv([&] { LocalFree(argv); });
    ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
    EXPECT_STREQ(argv[0], L"C:\\Some Folder\\setup.exe");
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::wstring_view got = argv[i + 1];
        // wchar_t is 16 bits on Windows, so the wide text is read as UTF-16 and turned back into
        // UTF-8 to compare it with the original.
        EXPECT_EQ(text::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(got.data()), got.size())),
                  args[i]);
    }
}
#endif

}  // namespace
}  // namespace zarvo

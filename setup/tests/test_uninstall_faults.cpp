// Every mutating step of the uninstall fails in turn. A failure before the commit must
// leave every file and registry value exactly as it was; one after the commit only
// tidies up, so the uninstall still succeeds, and what it could not remove is limited to
// the step that failed (and, for the data folders, reported).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paths.hpp"
#include "engine/plan.hpp"
#include "engine/uninstall.hpp"
#include "os/fault.hpp"
#include "os/fs.hpp"
#include "os/io_error.hpp"
#include "os/text.hpp"
#include "uninstall_fixture.hpp"

namespace zarvo {
namespace {

using Result = std::expected<UninstallOutcome, SetupError>;

struct Scenario {
    const char* name;
    bool manifest;
    bool delete_data;
    bool running_as_uninstaller;
};

class UninstallFaultsTest : public test::UninstallMachine {
protected:
    // The installed state of a scenario, beside other programs' entries and the data.
    void build(const Scenario& s) {
        add_neighbours();
        add_data();
        if (!s.manifest) set(reg_keys::kInstallDir, kInstallerLanguageValueName, RegValue::string("1049"));
        install({.manifest = s.manifest, .language_created = s.manifest, .autostart = true});
    }

    Result run(const Scenario& s) {
        return uninstall(s.delete_data, s.running_as_uninstaller ? std::optional(at("uninstall.exe")) : std::nullopt);
    }

    // The failures this test has recorded so far: a sweep stops at its own first failure,
    // and the sweep of the next case still runs in full.
    static int failures_so_far() {
        const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
        int failures = 0;
        for (int i = 0; i < result.total_part_count(); ++i) failures += result.GetTestPartResult(i).failed() ? 1 : 0;
        return failures;
    }

    // A path's name in files(), which lists drive C: of the simulated machine.
    static std::string entry_name(std::string_view path) {
        EXPECT_TRUE(path.starts_with("C:\\")) << path;
        return std::string(path.substr(3));
    }

    // After a failure past the commit: everything a fault-free run removes is removed,
    // except what the failed step itself would have removed.
    void expect_tidied(const test::Snapshot& clean_files, const test::Snapshot& clean_registry, const Result& r,
                       std::int32_t code) {
        const auto now_files = files();
        const auto now_registry = snapshot_registry();
        // Folders that may stay behind empty, and entries that may stay with what they hold:
        // the staging folder when its deletion at the commit failed, a data entry that
        // could not be deleted.
        std::vector<std::string> left_empty = {entry_name(m_dir) + "\\"};
        for (int k = 0; k < 3; ++k) left_empty.push_back(entry_name(data_dir(k)) + "\\");
        std::vector<std::string> left_whole = {entry_name(staging())};
        EXPECT_LE(r->data_errors.size(), 1u) << "one failed step, one text at most";
        for (const std::string& text : r->data_errors) {
            // The text names a first-level entry of a data folder, which is still there.
            const std::string suffix = ": " + IoError::from_os(code).text;
            ASSERT_TRUE(text.ends_with(suffix)) << text;
            const std::string path = text.substr(0, text.size() - suffix.size());
            EXPECT_TRUE(os::path_exists_no_follow(path)) << text;
            const auto parent = os::parent(path);
            EXPECT_TRUE(parent && (same_path(*parent, data_dir(0)) || same_path(*parent, data_dir(1)) ||
                                   same_path(*parent, data_dir(2))))
                << text;
            left_whole.push_back(entry_name(path));
        }
        for (const auto& [name, value] : clean_files.entries) {
            const auto it = now_files.entries.find(name);
            EXPECT_TRUE(it != now_files.entries.end() && it->second == value) << "changed: " << name;
        }
        for (const auto& [name, value] : now_files.entries) {
            if (clean_files.entries.contains(name)) continue;
            const bool explained =
                std::ranges::find(left_empty, name) != left_empty.end() ||
                std::ranges::any_of(left_whole, [&](const std::string& w) {
                    return name == w || name == w + "\\" || name.starts_with(w + "\\");
                });
            EXPECT_TRUE(explained) << "left behind: " << name;
        }
        expect_no_value_left(clean_registry, now_registry);
    }

    // Registry values are all gone; a key that could not be removed stays, empty.
    static void expect_no_value_left(const test::Snapshot& clean_registry, const test::Snapshot& now_registry) {
        for (const auto& [name, value] : clean_registry.entries) {
            const auto it = now_registry.entries.find(name);
            EXPECT_TRUE(it != now_registry.entries.end() && it->second == value) << "changed key: " << name;
        }
        for (const auto& [name, value] : now_registry.entries)
            if (!clean_registry.entries.contains(name)) EXPECT_EQ(value, "<dir>") << "left behind: " << name;
    }
};

TEST_F(UninstallFaultsTest, EveryStepFailingInTurn) {
    if (!os::fault::available()) GTEST_SKIP() << "fault injection is a twin feature";
    const Scenario scenarios[] = {
        {"an install of this setup, keeping the data", true, false, false},
        {"an install of this setup, deleting the data", true, true, false},
        {"an install without a manifest, run as its uninstall.exe, deleting the data", false, true, true},
    };
    const std::int32_t codes[] = {win32_error::access_denied, win32_error::sharing_violation, win32_error::disk_full,
                                  win32_error::path_not_found};
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        [&] {  // a failed ASSERT ends this case only
            const int failures_before = failures_so_far();
            reset_machine();
            build(s);
            const Result clean = run(s);
            ASSERT_TRUE(clean.has_value()) << clean.error().to_json();
            ASSERT_TRUE(clean->data_errors.empty());
            const auto clean_files = files();
            const auto clean_registry = snapshot_registry();

            std::uint64_t n = 1;
            for (;; ++n) {
                ASSERT_LT(n, 1000u) << "the uninstall never completed";
                SCOPED_TRACE("failing mutating call " + std::to_string(n));
                reset_machine();
                build(s);
                const auto files_before = files();
                const auto registry_before = snapshot_registry();
                const std::int32_t code = codes[n % 4];
                os::fault::reset_count();
                os::fault::arm(n, code);
                const Result r = run(s);
                const std::uint64_t calls = os::fault::mutating_calls();
                os::fault::disarm();

                if (calls < n) {
                    // The armed call was never reached: a plain run.
                    EXPECT_EQ(r, clean);
                    EXPECT_EQ(test::diff(clean_files, files()), "");
                    EXPECT_EQ(test::diff(clean_registry, snapshot_registry()), "");
                    break;
                }
                if (!r) {
                    using C = SetupError::Code;
                    const C c = r.error().code();
                    EXPECT_TRUE(c == C::fileLocked || c == C::notEnoughDisk || c == C::noWriteAccess || c == C::io)
                        << r.error().to_json();
                    EXPECT_EQ(test::diff(files_before, files()), "");
                    EXPECT_EQ(test::diff(registry_before, snapshot_registry()), "");
                } else {
                    EXPECT_EQ(r->needs_cleanup, clean->needs_cleanup);
                    if (!s.delete_data) EXPECT_TRUE(r->data_errors.empty());
                    expect_tidied(clean_files, clean_registry, r, code);
                }
                if (failures_so_far() > failures_before) break;
            }
            std::printf("[ swept    ] %s: %llu mutating steps\n", s.name, static_cast<unsigned long long>(n - 1));
        }();
    }
}

// A run that ends at any mutating step, either killed there (nothing after it happens,
// not even the undo) or failing there and undone, is followed by a run started from
// outside the install folder that finds the install the way the silent uninstall does.
// Afterwards no registry value of the install is left, whatever the first run removed.
TEST_F(UninstallFaultsTest, RerunAfterAnInterruptedRunLeavesNoRegistryValue) {
    if (!os::fault::available()) GTEST_SKIP() << "fault injection is a twin feature";
    const Scenario s = {"an install of this setup, deleting the data", true, true, false};
    build(s);
    ASSERT_TRUE(run(s).has_value());
    const auto clean_registry = snapshot_registry();
    const std::string outside_setup = os::join(m_ctx.temp_dir, "zarvo-setup.exe");

    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed runs" : "failing runs");
        [&] {  // a failed ASSERT ends this case only
            const int failures_before = failures_so_far();
            std::uint64_t n = 1;
            for (;; ++n) {
                ASSERT_LT(n, 1000u) << "the uninstall never completed";
                SCOPED_TRACE(std::string(killed ? "killed at" : "failing") + " mutating call " + std::to_string(n));
                reset_machine();
                build(s);
                os::fault::reset_count();
                if (killed) {
                    os::fault::stop_at(n, win32_error::access_denied);
                } else {
                    os::fault::arm(n, win32_error::access_denied);
                }
                (void)run(s);
                const std::uint64_t calls = os::fault::mutating_calls();
                os::fault::disarm();
                if (calls < n) break;

                // A killed run's staging folder carries its own process id; a later process
                // has another one and so another folder.
                if (os::path_exists_no_follow(staging()))
                    ASSERT_TRUE(os::rename(staging(), at(".zarvo-setup.tmp-killed")).has_value());
                if (const auto found = find_installed_dir_for(*registry(), outside_setup)) {
                    EXPECT_TRUE(same_path(*found, m_dir)) << *found;
                    const Result again = uninstall(s.delete_data);
                    EXPECT_TRUE(again.has_value()) << again.error().to_json();
                }
                expect_no_value_left(clean_registry, snapshot_registry());
                if (failures_so_far() > failures_before) break;
            }
            std::printf("[ swept    ] %s: %llu mutating steps\n", killed ? "killed" : "failing",
                        static_cast<unsigned long long>(n - 1));
        }();
    }
}

}  // namespace
}  // namespace zarvo

// The install transaction under failure: every mutating step fails in turn, a cancel
// lands at every point where the run reads the flag, and under Windows files held open
// by another handle. Whatever happens, a run that does not succeed leaves files and
// registry exactly as they were and no staging folder behind.
#include "engine/install.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/registration.hpp"
#include "os/fault.hpp"
#include "os/fs.hpp"
#include "support/install_fixture.hpp"
#include "support/test_machine.hpp"

#ifdef _WIN32
#include <windows.h>

#include "os/text.hpp"
#endif

namespace zarvo {
namespace {

using test::MachineState;
using test::ProgressLog;
using test::Snapshot;

enum class Scenario { fresh, update, legacy };

std::string_view name_of(Scenario s) {
    switch (s) {
        case Scenario::fresh: return "fresh install";
        case Scenario::update: return "update over this setup";
        case Scenario::legacy: return "update over the earlier installer";
    }
    return "";
}

// The same snapshot without the entries of staging folders.
Snapshot without_staging(Snapshot snapshot) {
    std::erase_if(snapshot.entries, [](const auto& entry) { return entry.first.find(kStagingPrefix) != std::string::npos; });
    return snapshot;
}

class InstallFaultsTest : public test::InstallMachine {
protected:
    // Prepares the machine of a scenario, with a fresh sim root or test folder.
    void build(Scenario s) {
        TearDown();
        SetUp();
        // A start-with-Windows approval key that holds another program's entry, so that
        // the install writes there too.
        ASSERT_TRUE(registry()->set_value(reg_keys::kStartupApproved, "Other", RegValue::binary({2, 0, 0})));
        switch (s) {
            case Scenario::fresh: break;
            case Scenario::update:
                install_old(/*desktop=*/true, /*autostart=*/true);
                write_file(at("old.dll"), "only the old version had this");
                change_manifest([](Manifest& m) { m.files.push_back({"old.dll", 29, std::string(64, 'a')}); });
                break;
            case Scenario::legacy: make_legacy_install(); break;
        }
    }

    // What each scenario asks for: the fresh install writes every link and entry, the
    // updates set aside what the old install had and the new one does not want.
    InstallRequest request_for(Scenario s) const {
        switch (s) {
            case Scenario::fresh: return request(/*desktop=*/true, /*autostart=*/true, "ru", true);
            case Scenario::update: return request(/*desktop=*/false, /*autostart=*/false, "en", true);
            case Scenario::legacy: return request(/*desktop=*/false, /*autostart=*/false, "en", false);
        }
        return request();
    }

    std::expected<std::string, SetupError> run(Scenario s, ProgressLog* log = nullptr, CancelFlag* cancel = nullptr) {
        return install(source(m_app), request_for(s), log, cancel);
    }

    // The machine after a run of the scenario that nothing disturbed.
    MachineState reference_after(Scenario s, std::size_t* reports = nullptr) {
        build(s);
        ProgressLog log;
        auto installed = run(s, &log);
        EXPECT_TRUE(installed.has_value()) << installed.error().to_json();
        if (reports) *reports = log.reports.size();
        return state();
    }

    void sweep_faults(Scenario s) {
        const std::int32_t codes[] = {win32_error::access_denied, win32_error::sharing_violation,
                                      win32_error::disk_full, win32_error::path_not_found};
        const MachineState after = reference_after(s);
        build(s);
        MachineState before = state();
        for (std::uint64_t n = 1;; ++n) {
            ASSERT_LT(n, 1000u) << "the install never completed";
            SCOPED_TRACE("mutating call " + std::to_string(n) + " fails");
            os::fault::reset_count();
            os::fault::arm(n, codes[n % 4]);
            auto installed = run(s);
            const std::uint64_t calls = os::fault::mutating_calls();
            os::fault::disarm();
            if (calls < n) {
                ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
                EXPECT_EQ(diff(after, state()), "");
                std::cout << name_of(s) << ": " << n - 1 << " mutating steps swept\n";
                RecordProperty(std::string(name_of(s)), static_cast<int>(n - 1));
                return;
            }
            if (!installed) {
                const SetupError::Code code = installed.error().code();
                EXPECT_TRUE(code == SetupError::Code::noWriteAccess || code == SetupError::Code::fileLocked ||
                            code == SetupError::Code::notEnoughDisk || code == SetupError::Code::io)
                    << installed.error().to_json();
                EXPECT_EQ(diff(before, state()), "");
            } else {
                // Only a step of the clean-up after the commit may fail without failing
                // the run: the install is complete, and what is left of the staging folder
                // goes with the next run.
                const MachineState now = state();
                EXPECT_NE(without_staging(now.files), now.files) << "a failure was passed over";
                EXPECT_EQ(test::diff(without_staging(after.files), without_staging(now.files)), "");
                EXPECT_EQ(test::diff(after.registry, now.registry), "");
                build(s);
                before = state();
            }
            if (HasFailure()) return;
        }
    }

    // Sets the flag at the k-th progress report (before the run for k = 0); every
    // report but the one after the commit is followed by a reading of the flag.
    void sweep_cancels(Scenario s) {
        std::size_t reports = 0;
        (void)reference_after(s, &reports);
        ASSERT_GT(reports, 7u);
        build(s);
        const MachineState before = state();
        for (std::size_t k = 0; k <= reports; ++k) {
            SCOPED_TRACE("cancel at report " + std::to_string(k) + " of " + std::to_string(reports));
            CancelFlag cancel{k == 0};
            ProgressLog log;
            log.on_report = [&](std::size_t count) {
                if (count == k) cancel = true;
            };
            auto installed = run(s, &log, &cancel);
            if (k < reports) {
                ASSERT_FALSE(installed.has_value());
                EXPECT_EQ(installed.error(), SetupError::cancelled());
                EXPECT_EQ(log.reports.size(), k);
                EXPECT_EQ(diff(before, state()), "");
            } else {
                // The flag set at the last report, after the commit, changes nothing.
                ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
                EXPECT_EQ(read_file(exe()), m_app.raw);
                EXPECT_FALSE(os::path_exists(staging()));
            }
            if (HasFailure()) return;
        }
        std::cout << name_of(s) << ": cancelled at " << reports << " points\n";
    }
};

class EveryStep : public InstallFaultsTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(EveryStep, FailureRollsBackCompletely) {
    if (!os::fault::available()) GTEST_SKIP() << "fault injection is a twin feature";
    sweep_faults(GetParam());
}

TEST_P(EveryStep, CancelRollsBackCompletely) { sweep_cancels(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Scenarios, EveryStep, ::testing::Values(Scenario::fresh, Scenario::update, Scenario::legacy),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Scenario::fresh: return std::string("Fresh");
                                 case Scenario::update: return std::string("Update");
                                 case Scenario::legacy: return std::string("Legacy");
                             }
                             return std::string();
                         });

TEST_F(InstallFaultsTest, BackupThatCannotGoBackOutlivesTheNextInstall) {
    if (!os::fault::available()) GTEST_SKIP() << "fault injection is a twin feature";
    const std::string original = "a Zarvo.exe of the user's own";
    const std::string kept_dir = at(std::string(kKeptBackupPrefix) + std::to_string(os::current_process_id()));
    for (std::uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 200u) << "no failing call of the rollback hit the move back";
        build(Scenario::fresh);
        write_file(exe(), original);
        // The run is cancelled after the files were placed, and one call of its
        // rollback fails.
        CancelFlag cancel{false};
        ProgressLog log;
        log.on_report = [&](std::size_t) {
            if (log.reports.back().second != Stage::shortcuts) return;
            cancel = true;
            os::fault::reset_count();
            os::fault::arm(n, win32_error::sharing_violation);
        };
        auto installed = run(Scenario::fresh, &log, &cancel);
        os::fault::disarm();
        ASSERT_FALSE(installed.has_value());
        if (os::path_exists(exe()) && read_file(exe()) == original) continue;

        // The only copy of the user's file is kept, under a name that the next run's
        // removal of leftover staging folders does not match.
        EXPECT_FALSE(os::path_exists(staging()));
        const std::string backup = os::join(kept_dir, "backup-1");
        ASSERT_TRUE(os::path_exists(backup)) << "the user's file was lost with call " << n << " failing";
        EXPECT_EQ(read_file(backup), original);
        auto again = run(Scenario::fresh);
        ASSERT_TRUE(again.has_value()) << again.error().to_json();
        EXPECT_EQ(read_file(backup), original);
        return;
    }
}

#ifdef _WIN32
// A handle of another program that keeps a file open with the given sharing.
class HeldFile {
public:
    HeldFile(std::string_view path, DWORD share) {
        const std::u16string wide = text::to_utf16(path);
        m_handle = ::CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ, share, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~HeldFile() {
        if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool held() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

TEST_F(InstallFaultsTest, FileHeldByAnotherProgramIsReportedAndRolledBack) {
    enum class Held { program, start_link, manifest };
    const struct {
        const char* what;
        Held held;
        DWORD share;
    } cases[] = {
        {"the program, shared with no one", Held::program, 0},
        {"the Start-menu link, shared for reading", Held::start_link, FILE_SHARE_READ},
        {"the manifest, shared for reading", Held::manifest, FILE_SHARE_READ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            build(Scenario::update);
            // The failure names the file that could not be set aside; for the manifest, the
            // staged one that was to take its place.
            const auto [path, reported] = [&]() -> std::pair<std::string, std::string> {
                switch (c.held) {
                    case Held::program: return {exe(), exe()};
                    case Held::start_link: return {start_link(), start_link()};
                    case Held::manifest: return {manifest_path(), staged_manifest()};
                }
                return {};
            }();
            const MachineState before = state();
            {
                HeldFile held(path, c.share);
                ASSERT_TRUE(held.held());
                auto installed = run(Scenario::update);
                ASSERT_FALSE(installed.has_value());
                EXPECT_EQ(installed.error(), SetupError::file_locked(reported)) << installed.error().to_json();
            }
            EXPECT_EQ(diff(before, state()), "");
        }();
    }
}
#endif

}  // namespace
}  // namespace zarvo

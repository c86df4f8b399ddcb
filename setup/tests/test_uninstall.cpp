// The uninstall transaction on a machine of its own per test: what it removes, what it
// leaves to others, what it refuses, and how a locked file or a data folder that cannot
// be cleared ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/uninstall.hpp"
#include "os/fault.hpp"
#include "os/fs.hpp"
#include "os/io_error.hpp"
#include "os/text.hpp"
#include "support/host.hpp"
#include "support/install_fixture.hpp"
#include "support/standin.hpp"
#include "uninstall_fixture.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include "os/posix/sim.hpp"
#endif

namespace zarvo {
namespace {

using Result = std::expected<UninstallOutcome, SetupError>;

// ERROR_DIRECTORY: what listing a file as a folder reports.
constexpr std::int32_t kNotAFolder = 267;

class UninstallTest : public test::UninstallMachine {
protected:
    void TearDown() override {
        m_copies.clear();
        UninstallMachine::TearDown();
    }

    const test::StandIn& start(const std::string& where, std::string_view file_name) {
        auto copy = test::StandIn::start(where, file_name);
        EXPECT_TRUE(copy) << where << ": " << copy.error().text;
        if (!copy) throw std::runtime_error("stand-in not started");
        m_copies.push_back(std::move(*copy));
        return m_copies.back();
    }

    // The machine as an attempt found it, and what the uninstall answered.
    struct Attempt {
        Result result;
        test::Snapshot files_before;
        test::Snapshot registry_before;
    };

    // Builds a state with `prepare`, then uninstalls while another program holds `path`
    // open without sharing, which Windows answers with a sharing violation on any move or
    // delete of it. The twin has no such lock; there every mutating call in turn fails
    // with a sharing violation, on a fresh machine each time, until `landed` says the
    // failure hit the held file.
    Attempt with_file_held(const std::function<void()>& prepare, const std::string& path,
                           const std::function<Result()>& run, const std::function<bool(const Result&)>& landed) {
#ifdef _WIN32
        prepare();
        Attempt attempt{Result{}, files(), snapshot_registry()};
        const std::u16string wide = text::to_utf16(path);
        HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "cannot hold " << path;
        attempt.result = run();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        EXPECT_TRUE(landed(attempt.result)) << "the held file did not stop the step that reached it";
        return attempt;
#else
        for (std::uint64_t n = 1; n < 400; ++n) {
            reset_machine();
            prepare();
            Attempt attempt{Result{}, files(), snapshot_registry()};
            os::fault::reset_count();
            os::fault::arm(n, win32_error::sharing_violation);
            attempt.result = run();
            const std::uint64_t calls = os::fault::mutating_calls();
            os::fault::disarm();
            if (landed(attempt.result)) return attempt;
            if (calls < n) break;
        }
        ADD_FAILURE() << "no step of the uninstall reached " << path;
        return Attempt{Result{}, {}, {}};
#endif
    }

    std::deque<test::StandIn> m_copies;
};

bool exists(std::string_view path) { return os::path_exists_no_follow(path); }

// The names inside a folder, for checking what an uninstall left there.
std::vector<std::string> names_in(std::string_view folder) {
    std::vector<std::string> names;
    if (auto listing = os::list_dir(folder))
        for (const auto& e : *listing) names.push_back(e.name);
    std::ranges::sort(names);
    return names;
}

TEST_F(UninstallTest, RemovesWhatTheInstallOwnsAndNothingElse) {
    struct Case {
        const char* name;
        bool delete_data;
        bool user_file;
    };
    for (const Case c : {Case{"keeping the data, a user's file in the folder", false, true},
                         Case{"deleting the data", true, false}}) {
        SCOPED_TRACE(c.name);
        [&] {  // a failed ASSERT ends this case only
            reset_machine();
            add_neighbours();
            if (c.user_file) write_file(at("saves\\мир.dat"), "the user's world");
            const auto files_without_data = files();
            const auto registry_without_language = snapshot_registry();
            add_data();
            set(reg_keys::kSettings, kLanguageValueName, RegValue::string("ru"));
            const auto files_with_data = files();
            const auto registry_with_language = snapshot_registry();
            install({.manifest = true, .language_created = true, .autostart = true});

            const Result r = uninstall(c.delete_data);
            ASSERT_TRUE(r.has_value()) << r.error().to_json();
            EXPECT_EQ(*r, UninstallOutcome{});
            // The install folder goes when nothing of the user's is left in it; the language
            // value, created by this install, goes with the data.
            EXPECT_EQ(test::diff(c.delete_data ? files_without_data : files_with_data, files()), "");
            EXPECT_EQ(
                test::diff(c.delete_data ? registry_without_language : registry_with_language, snapshot_registry()),
                "");
        }();
    }
}

TEST_F(UninstallTest, UndoesARealInstall) {
    for (bool delete_data : {false, true}) {
        SCOPED_TRACE(delete_data ? "deleting the data" : "keeping the data");
        [&] {  // a failed ASSERT ends this case only
            reset_machine();
            add_neighbours();
            const std::string setup_exe = os::join(dir("Загрузки"), "zarvo-setup.exe");
            write_file(setup_exe, test::filler_bytes(300'000, 7));
            const auto files_before = files();
            const auto registry_before = snapshot_registry();
            const test::TestPayload app(test::filler_bytes(500'000, 1));
            CancelFlag cancel{false};
            const auto installed =
                run_install(m_ctx, InstallSource{setup_exe, "1.0.1", app.descriptor()},
                            InstallRequest{m_dir, "ru", true, true, true}, cancel, [](float, Stage) {});
            ASSERT_TRUE(installed.has_value()) << installed.error().to_json();

            // The setup runs from where it was downloaded.
            const Result r = uninstall(delete_data, setup_exe);
            ASSERT_TRUE(r.has_value()) << r.error().to_json();
            EXPECT_EQ(*r, UninstallOutcome{});
            if (!delete_data) {
                // The language the install created is the user's data.
                EXPECT_EQ(registry()->read_string(reg_keys::kSettings, kLanguageValueName), "ru");
                ASSERT_TRUE(registry()->delete_value(reg_keys::kSettings, kLanguageValueName).has_value());
                ASSERT_EQ(registry()->delete_key_if_empty(reg_keys::kSettings), true);
            }
            EXPECT_EQ(test::diff(files_before, files()), "");
            EXPECT_EQ(test::diff(registry_before, snapshot_registry()), "");
        }();
    }
}

TEST_F(UninstallTest, InstallWithoutManifestIsTakenToOwnBothExecutables) {
    struct Case {
        const char* name;
        bool delete_data;
        bool running_as_uninstaller;
    };
    for (const Case c : {Case{"from outside, keeping the data", false, false},
                         Case{"as its uninstall.exe, deleting the data", true, true}}) {
        SCOPED_TRACE(c.name);
        [&] {  // a failed ASSERT ends this case only
            reset_machine();
            add_neighbours();
            const auto files_without_data = files();
            add_data();
            set(reg_keys::kSettings, kLanguageValueName, RegValue::string("ru"));
            const auto registry_with_language = snapshot_registry();
            // An earlier installer's language choice, part of the data.
            set(reg_keys::kInstallDir, kInstallerLanguageValueName, RegValue::string("1049"));
            const auto files_with_data = files();
            const auto registry_with_both = snapshot_registry();
            install({.manifest = false});
            // The location as an earlier installer may have stored it: padded, another letter
            // case, a trailing backslash, no quotes.
            std::string location = m_dir;
            for (char& ch : location) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            set(reg_keys::kUninstall, "InstallLocation", RegValue::string(" \t" + location + "\\ "));

            const std::string uninstaller = at("uninstall.exe");
            const Result r =
                uninstall(c.delete_data, c.running_as_uninstaller ? std::optional(uninstaller) : std::nullopt);
            ASSERT_TRUE(r.has_value()) << r.error().to_json();
            EXPECT_EQ(*r, (UninstallOutcome{{}, c.running_as_uninstaller}));
            if (c.running_as_uninstaller) {
                // The running executable stays, and with it the folder, for the cleanup run.
                EXPECT_EQ(names_in(m_dir), std::vector<std::string>{"uninstall.exe"});
                ASSERT_TRUE(os::remove_file(uninstaller).has_value());
                ASSERT_TRUE(os::remove_dir(m_dir).has_value());
            }
            // A "Language" value this setup did not create is never removed.
            EXPECT_EQ(test::diff(c.delete_data ? files_without_data : files_with_data, files()), "");
            EXPECT_EQ(test::diff(c.delete_data ? registry_with_language : registry_with_both, snapshot_registry()), "");
        }();
    }
}

TEST_F(UninstallTest, RunningUninstallerInsideTheDataFolderIsKept) {
    // An earlier installer put the program into the data folder itself.
    m_dir = data_dir(0);
    add_data();
    install();
    // A real running copy: on Windows its image cannot be deleted.
    const auto& copy = start(m_dir, "uninstall.exe");

    const Result r = uninstall(true, copy.exe());
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    EXPECT_EQ(*r, (UninstallOutcome{{}, true}));
    EXPECT_EQ(names_in(m_dir), std::vector<std::string>{"uninstall.exe"});
    EXPECT_FALSE(exists(data_dir(1)));
    EXPECT_FALSE(exists(data_dir(2)));
}

TEST_F(UninstallTest, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<SetupError()> expected;
    };
    const Case cases[] = {
        {"no folder", [] {}, [] { return SetupError::not_installed(); }},
        {"an empty folder", [this] { EXPECT_TRUE(os::create_dir(m_dir).has_value()); },
         [] { return SetupError::not_installed(); }},
        {"only a user's file and a folder named Zarvo.exe",
         [this] {
             write_file(at("notes.txt"), "mine");
             EXPECT_TRUE(os::create_dir(exe()).has_value());
         },
         [] { return SetupError::not_installed(); }},
        {"a manifest that is no JSON",
         [this] {
             install();
             write_file(at("zarvo-install.json"), "{\"schema\": 1,");
         },
         [this] { return SetupError::io("manifest", read_manifest(m_dir).error().text); }},
        // A leftover staging folder would be removed; a file of that name is no folder
        // of an earlier run and stays.
        {"a file named like this run's staging folder",
         [this] {
             install();
             write_file(staging(), "not a folder");
         },
         [this] {
             return SetupError::io("folder", staging() + ": " + IoError::from_os(win32_error::already_exists).text);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_machine();
        add_neighbours();
        add_data();
        c.prepare();
        const auto files_before = files();
        const auto registry_before = snapshot_registry();
        for (bool delete_data : {false, true}) {
            SCOPED_TRACE(delete_data ? "deleting the data" : "keeping the data");
            const Result r = uninstall(delete_data);
            if (r) {
                ADD_FAILURE() << "uninstalled";
                continue;
            }
            EXPECT_EQ(r.error(), c.expected());
        }
        EXPECT_EQ(test::diff(files_before, files()), "");
        EXPECT_EQ(test::diff(registry_before, snapshot_registry()), "");
    }
}

TEST_F(UninstallTest, RunningCopiesBlockTheirFolderAndDataDeletion) {
    add_data();
    install();
    const auto& inside = start(m_dir, "Zarvo.exe");
    const auto& elsewhere = start(dir("Portable"), "Zarvo.exe");
    const auto files_before = files();
    const auto registry_before = snapshot_registry();

    // The copy in the folder comes first, whatever is asked.
    for (bool delete_data : {false, true}) {
        SCOPED_TRACE(delete_data ? "deleting the data" : "keeping the data");
        const Result r = uninstall(delete_data);
        if (r) {
            ADD_FAILURE() << "uninstalled";
            continue;
        }
        EXPECT_EQ(r.error(), SetupError::zarvo_running({inside.pid()}));
    }
    ASSERT_TRUE(m_copies.front().stop());
    // A copy elsewhere shares only the data folders.
    const Result blocked = uninstall(true);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), SetupError::zarvo_running({elsewhere.pid()}));
    EXPECT_EQ(test::diff(files_before, files()), "");
    EXPECT_EQ(test::diff(registry_before, snapshot_registry()), "");

    const Result done = uninstall(false);
    ASSERT_TRUE(done.has_value()) << done.error().to_json();
    EXPECT_FALSE(exists(m_dir));
    EXPECT_TRUE(exists(os::join(data_dir(0), "settings.json")));
}

TEST_F(UninstallTest, OtherProgramsEntriesAreLeftWhole) {
    add_neighbours();
    const std::string other_exe = "C:\\Other Place\\Zarvo.exe";
    {
        InstallJournal journal(os::join(home(), "scratch-journal"), m_ctx);
        ASSERT_EQ(create_shortcut(journal, shortcut_path(m_ctx.programs_dir), other_exe), true);
        ASSERT_EQ(create_shortcut(journal, shortcut_path(m_ctx.desktop_dir), other_exe), true);
        journal.commit();
    }
    // Another install's uninstall entry and autostart entry.
    set(reg_keys::kUninstall, "InstallLocation", RegValue::string("\"C:\\Other Place\""));
    set(reg_keys::kUninstall, "DisplayName", RegValue::string("Zarvo"));
    set(reg_keys::kRun, kRunValueName, RegValue::string("\"" + other_exe + "\" --autostart"));
    set(reg_keys::kStartupApproved, kRunValueName, RegValue::binary(enabled_startup_value()));
    // A protocol command that names this folder's program in another letter case.
    std::string lower_exe = os::join(m_dir, "zarvo.exe");
    set(reg_keys::kProtocolCommand, "", RegValue::string("\"" + lower_exe + "\" \"%1\""));
    set(reg_keys::kProtocolIcon, "", RegValue::string(lower_exe + ",0"));
    set(reg_keys::kProtocol, "URL Protocol", RegValue::string(""));
    set(reg_keys::kSettings, kLanguageValueName, RegValue::string("en"));
    const auto files_before = files();
    const auto registry_before = snapshot_registry();

    // This install: its file and the one entry that names its folder.
    write_file(exe(), "application bytes");
    Manifest m = Manifest::create("1.0.1", {{"Zarvo.exe", 17, std::string(64, 'a')}}, true, true);
    ASSERT_TRUE(write_manifest(m, at("zarvo-install.json")).has_value());
    set(reg_keys::kInstallDir, "", RegValue::string(m_dir));

    const Result r = uninstall(true);
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    EXPECT_EQ(test::diff(files_before, files()), "");
    EXPECT_EQ(test::diff(registry_before, snapshot_registry()), "");
}

TEST_F(UninstallTest, LockedListedFileFailsAndPutsEverythingBack) {
    const Attempt a = with_file_held(
        [this] {
            add_neighbours();
            add_data();
            install();
        },
        at("uninstall.exe"), [this] { return uninstall(true); },
        [this](const Result& r) { return !r && r.error() == SetupError::file_locked(at("uninstall.exe")); });
    ASSERT_FALSE(a.result.has_value());
    EXPECT_EQ(a.result.error(), SetupError::file_locked(at("uninstall.exe")));
    // The links, the registry values and Zarvo.exe, set aside before, are all back.
    EXPECT_EQ(test::diff(a.files_before, files()), "");
    EXPECT_EQ(test::diff(a.registry_before, snapshot_registry()), "");
}

TEST_F(UninstallTest, DataThatCannotBeDeletedIsReportedAndTheRestGoes) {
    const std::string held = os::join(data_dir(2), "EBWebView\\Default\\Cookies");
    const Attempt a = with_file_held(
        [this, &held] {
            install();
            // The local data folder is missing, the second is a file and cannot be
            // listed, the roaming one holds a file that another program keeps open.
            write_file(data_dir(1), "not a folder");
            write_file(held, "cookies");
            write_file(os::join(data_dir(2), "EBWebView\\Default\\Preferences"), "prefs");
            write_file(os::join(data_dir(2), "settings.json"), "{}");
            write_file(os::join(data_dir(2), "Logs\\сегодня.log"), "log");
        },
        held, [this] { return uninstall(true); },
        [this](const Result& r) {
            const std::string prefix = os::join(data_dir(2), "EBWebView") + ": ";
            return r && std::ranges::any_of(r->data_errors, [&](const auto& t) { return t.starts_with(prefix); });
        });
    ASSERT_TRUE(a.result.has_value()) << a.result.error().to_json();
    const std::vector<std::string> expected_errors{
        text::lossy(data_dir(1)) + ": " + IoError::from_os(kNotAFolder).text,
        text::lossy(os::join(data_dir(2), "EBWebView")) + ": " + IoError::from_os(win32_error::sharing_violation).text,
    };
    EXPECT_EQ(a.result->data_errors, expected_errors);
    EXPECT_FALSE(a.result->needs_cleanup);
    // The install itself is gone; of the data, only what could not go is left.
    EXPECT_FALSE(exists(m_dir));
    EXPECT_EQ(names_in(data_dir(2)), std::vector<std::string>{"EBWebView"});
    EXPECT_TRUE(os::file_info(data_dir(1), false).has_value());
}

// A manifest an earlier version could have left. An entry below a folder that is a link
// (a junction on Windows) names a file outside the install folder, and an entry naming a
// folder names whatever the user keeps in it: both stay. An entry that is itself a link
// names the link, which goes; what it points at stays.
TEST_F(UninstallTest, EntriesNeverReachThroughALinkOrIntoAFolder) {
    const std::string outside = dir("Elsewhere");
    write_file(os::join(outside, "keep.txt"), "the user's, outside the install");
    write_file(os::join(outside, "a.txt"), "the user's too");
    install();
    write_file(at("saves\\мир.dat"), "the user's world");
    const bool folder_link = test::make_link(at("docs"), outside, true);
    const bool file_link = test::make_link(at("notes.txt"), os::join(outside, "a.txt"), false);
    const std::string digest(64, 'a');
    Manifest m = Manifest::create("1.0.1",
                                  {{"Zarvo.exe", 17, digest},
                                   {"uninstall.exe", 11, digest},
                                   {"docs\\keep.txt", 31, digest},
                                   {"saves", 0, digest},
                                   {"notes.txt", 14, digest}},
                                  true, true);
    ASSERT_TRUE(write_manifest(m, at(std::string(kManifestFileName))).has_value());
    const test::Snapshot outside_before = snapshot_tree(outside);

    const Result r = uninstall(false);
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    EXPECT_EQ(*r, UninstallOutcome{});
    EXPECT_EQ(test::diff(outside_before, snapshot_tree(outside)), "");
    EXPECT_EQ(read_file(at("saves\\мир.dat")), "the user's world");
    EXPECT_EQ(names_in(m_dir),
              folder_link ? (std::vector<std::string>{"docs", "saves"}) : std::vector<std::string>{"saves"});
    if (folder_link) EXPECT_TRUE(os::file_info(at("docs"), false).value_or(os::FileInfo{}).is_link);
    if (!folder_link || !file_link)
        GTEST_SKIP() << "this system cannot make symbolic links; the folder entry alone was tried";
}

// Staging folders of uninstalls or installs that were cut short go with the install, so
// that the folder itself can go; one kept after a failed rollback stays, and so does
// the folder holding it.
TEST_F(UninstallTest, StagingFoldersOfEarlierRunsGo) {
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "with a kept folder" : "only leftovers");
        reset_machine();
        install();
        write_file(at(".zarvo-setup.tmp-1\\backup-1"), "left by a run that was killed");
        write_file(at(".zarvo-setup.tmp-" + std::to_string(os::current_process_id()) + "\\backup-1"),
                   "left by a run with this process id");
        if (kept) write_file(at(".zarvo-setup.kept-3\\backup-1"), "kept by a rollback");

        const Result r = uninstall(false);
        if (!r) {
            ADD_FAILURE() << "refused: " << r.error().to_json();
            continue;
        }
        if (kept) {
            EXPECT_EQ(names_in(m_dir), std::vector<std::string>{".zarvo-setup.kept-3"});
            EXPECT_EQ(read_file(at(".zarvo-setup.kept-3\\backup-1")), "kept by a rollback");
        } else {
            EXPECT_FALSE(exists(m_dir));
        }
    }
}

TEST_F(UninstallTest, ClearingAFolderNeverFollowsALinkOutOfIt) {
    const std::string outside = dir("Elsewhere");
    write_file(os::join(outside, "a.txt"), "a");
    write_file(os::join(outside, "sub\\b.txt"), "b");
    const std::string root = dir("Data");
    write_file(os::join(root, "keep.exe"), "running");
    write_file(os::join(root, "plain\\c.txt"), "c");
    if (!test::make_link(os::join(root, "to-folder"), outside, true) ||
        !test::make_link(os::join(root, "to-file"), os::join(outside, "a.txt"), false) ||
        !test::make_link(os::join(home(), "LinkedData"), outside, true))
        GTEST_SKIP() << "this system cannot make symbolic links";
    const auto outside_before = snapshot_tree(outside);

    std::vector<std::string> errors;
    remove_tree_except(root, os::join(root, "KEEP.EXE"), errors);
    remove_tree_except(os::join(home(), "Missing"), std::nullopt, errors);
    EXPECT_EQ(errors, std::vector<std::string>{}) << "links inside go without a word";
    // A root that is itself a link goes as a link, and what it pointed to is named as
    // left in place.
    remove_tree_except(os::join(home(), "LinkedData"), std::nullopt, errors);
    EXPECT_EQ(errors, std::vector<std::string>{os::join(home(), "LinkedData") + ": this folder was a link to " +
                                               outside + "; what it pointed to was left in place"});
    EXPECT_EQ(names_in(root), std::vector<std::string>{"keep.exe"});
    EXPECT_FALSE(exists(os::join(home(), "LinkedData")));
    EXPECT_EQ(test::diff(outside_before, snapshot_tree(outside)), "");

    // A root link that cannot be removed is reported by that failure alone.
    if (!os::fault::available()) return;
    ASSERT_TRUE(test::make_link(os::join(home(), "LinkedData"), outside, true));
    errors.clear();
    os::fault::arm(1, win32_error::access_denied);
    remove_tree_except(os::join(home(), "LinkedData"), std::nullopt, errors);
    os::fault::disarm();
    EXPECT_EQ(errors, std::vector<std::string>{os::join(home(), "LinkedData") + ": " +
                                               IoError::from_os(win32_error::access_denied).text});
    EXPECT_TRUE(os::file_info(os::join(home(), "LinkedData"), false).value_or(os::FileInfo{}).is_link);
}

// Each data folder in turn is a link (a junction on Windows) to a folder of the user's
// data. Deleting the data removes the link, never what it points at, and says so: the
// folder and the link's target are named, and the other data folders go as usual.
TEST_F(UninstallTest, ADataFolderThatIsALinkIsReportedAndItsDataStays) {
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(data_dir(which));
        [&] {  // a failed ASSERT ends this case only
            reset_machine();
            install();
            add_data();
            const std::string target = dir("Другой диск\\Zarvo");
            write_file(os::join(target, "device.key"), "the device's keys");
            ASSERT_TRUE(os::remove_tree(data_dir(which)).has_value());
            if (!test::make_link(data_dir(which), target, true)) GTEST_SKIP() << "this system cannot make links";
            const test::Snapshot target_before = snapshot_tree(target);

            const Result r = uninstall(true);
            ASSERT_TRUE(r.has_value()) << r.error().to_json();
            EXPECT_EQ(r->data_errors, std::vector<std::string>{data_dir(which) + ": this folder was a link to " +
                                                               target + "; what it pointed to was left in place"});
            EXPECT_FALSE(exists(data_dir(which)));
            EXPECT_EQ(test::diff(target_before, snapshot_tree(target)), "");
            EXPECT_EQ(read_file(os::join(target, "device.key")), "the device's keys");
            for (int other = 0; other < 3; ++other)
                if (other != which) EXPECT_FALSE(exists(data_dir(other))) << data_dir(other);
        }();
        if (IsSkipped()) return;
    }
}

// Links that the host system makes: under Wine a Unix symbolic link to a folder, which
// has no reparse tag there, and which a removal would empty or delete through. Neither a
// data folder that is one nor one inside a data folder is followed: what they point at
// stays, and under Wine, where neither can be removed alone, both are named as left in
// place. On the twin they are ordinary links and go as links.
TEST_F(UninstallTest, AHostLinkInTheDataIsNeverFollowed) {
    install();
    add_data();
    const std::string saves = dir("Другой диск\\Saves"), notes = dir("Другой диск\\Notes");
    write_file(os::join(saves, "world.dat"), "the user's world");
    write_file(os::join(notes, "notes.txt"), "the user's notes");
    // An empty folder of the user's, which removing a link to it would take along.
    const std::string empty = dir("Другой диск\\Пусто");
    const std::string letter = os::join(dir("Другой диск\\Письма"), "letter.txt");
    write_file(letter, "the user's letter");
    const std::string roaming = data_dir(2), inner = os::join(data_dir(0), "linked");
    const std::string file_link = os::join(data_dir(0), "cfg.ini"), sub = os::join(data_dir(0), "sub");
    ASSERT_TRUE(os::remove_tree(roaming).has_value());
    if (!test::make_host_link(roaming, saves, true) || !test::make_host_link(inner, notes, true) ||
        !test::make_host_link(file_link, letter, false) ||
        !os::create_dir(sub) || !os::create_dir(os::join(sub, "deeper")) ||
        !test::make_host_link(os::join(sub, "deeper\\link"), empty, true))
        GTEST_SKIP() << "this system has no host below it to make links";
    const test::Snapshot saves_before = snapshot_tree(saves), notes_before = snapshot_tree(notes);

    const Result r = uninstall(true);
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    EXPECT_EQ(test::diff(saves_before, snapshot_tree(saves)), "");
    EXPECT_EQ(test::diff(notes_before, snapshot_tree(notes)), "");
    EXPECT_EQ(read_file(letter), "the user's letter");
    EXPECT_TRUE(os::is_dir(empty));
    EXPECT_FALSE(exists(data_dir(1)));
    if (test::running_under_wine()) {
        const std::string left = ": a link of a kind the system does not name; it was left in place, since removing "
                                 "or moving it here would act on what it points to";
        std::vector<std::string> errors = r->data_errors;
        std::ranges::sort(errors);
        std::vector<std::string> want{inner + left, file_link + left, sub + left, roaming + left};
        std::ranges::sort(want);
        EXPECT_EQ(errors, want);
        EXPECT_EQ(names_in(data_dir(0)), (std::vector<std::string>{"cfg.ini", "linked", "sub"}));
        EXPECT_TRUE(exists(roaming));
    } else {
        EXPECT_EQ(r->data_errors, std::vector<std::string>{roaming + ": this folder was a link to " + saves +
                                                           "; what it pointed to was left in place"});
        EXPECT_FALSE(exists(data_dir(0)));
        EXPECT_FALSE(exists(roaming));
    }
}

// A Unix name may hold backslashes, and Wine lists it as it is. Joined to its folder such
// a name reads as a path elsewhere: a file named "..\\..\\Documents\\letter.txt" in a
// data folder names a letter of the user's, and a folder named "..\\.." a folder that holds
// all the user's data. Such an entry is never joined: it stays, with its folder, and is named.
TEST_F(UninstallTest, ANameThatIsNotOneNameIsLeftInTheData) {
    install();
    add_data();
    // Two folders up from the roaming data folder, and three from a folder inside the
    // local one, lies the folder that holds both kinds of data.
    const std::string above = *os::parent(*os::parent(data_dir(2)));
    const std::string letter = os::join(above, "Documents\\letter.txt");
    write_file(letter, "the user's letter");
    const std::string sub = os::join(data_dir(0), "sub");
    write_file(os::join(sub, "own.txt"), "the app's own");
    const struct {
        std::string folder;
        std::string name;
        bool to_folder;
    } odd[] = {
        {data_dir(2), "..\\..\\Documents\\letter.txt", false},
        {data_dir(2), "..\\..", true},
        {sub, "..\\..\\..\\Documents\\letter.txt", false},
    };
    for (const auto& entry : odd)
        ASSERT_TRUE(test::make_host_entry(entry.folder, entry.name, entry.to_folder)) << entry.name;

    const Result r = uninstall(true);
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    EXPECT_EQ(read_file(letter), "the user's letter");
    std::vector<std::string> errors = r->data_errors;
    std::ranges::sort(errors);
    std::vector<std::string> want;
    for (const auto& entry : odd)
        want.push_back(entry.folder + ": " + os::name_left_error(entry.name).text);
    std::ranges::sort(want);
    EXPECT_EQ(errors, want);
    EXPECT_TRUE(exists(data_dir(2)));
    EXPECT_FALSE(exists(os::join(sub, "own.txt")));
    EXPECT_FALSE(exists(data_dir(1)));
}

// The program's own file may be read-only (a backup tool, a copy from read-only media or
// the user marked it so): the uninstall removes it all the same, and the folder with it.
TEST_F(UninstallTest, AReadOnlyProgramFileGoesWithTheInstall) {
    install();
    ASSERT_TRUE(test::set_read_only(exe()));
    const Result r = uninstall(false);
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    EXPECT_FALSE(exists(m_dir));
}

// Under Wine a Unix symbolic link to a file looks like the plain file it points at, and
// setting it aside would move the user's file into the staging folder that the commit
// deletes. Such an own file fails the uninstall there, which puts everything back; on
// the twin it is an ordinary link and goes as one. The user's file stays either way.
TEST_F(UninstallTest, AFileBehindAHostLinkStays) {
    install();
    const std::string mine = os::join(dir("Другой диск"), "mine.exe");
    write_file(mine, "the user's own program");
    ASSERT_TRUE(os::remove_file(exe()).has_value());
    if (!test::make_host_link(exe(), mine, false)) GTEST_SKIP() << "this system has no host below it to make links";
    const test::Snapshot before = files();

    const Result r = uninstall(false);
    EXPECT_EQ(read_file(mine), "the user's own program");
    if (test::running_under_wine()) {
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().to_json().find("Zarvo.exe"), std::string::npos) << r.error().to_json();
        EXPECT_EQ(test::diff(before, files()), "");
    } else {
        ASSERT_TRUE(r.has_value()) << r.error().to_json();
        EXPECT_FALSE(exists(m_dir));
    }
}

// A folder on the way that is itself a link changes nothing: an install folder moved
// elsewhere through a link, and a Desktop that links into the user's home as Wine makes
// it, still hold the program's own files and link, and those go; the user's file beside
// them stays.
TEST_F(UninstallTest, OwnFilesBehindALinkedFolderOnTheWayGo) {
    const std::string moved = dir("Другой диск\\Zarvo"), desktop = dir("Другой диск\\Рабочий стол");
    write_file(os::join(desktop, "mine.txt"), "the user's");
    ASSERT_TRUE(os::remove_tree(m_ctx.desktop_dir).has_value());
    if (!test::make_host_link(m_dir, moved, true) || !test::make_host_link(m_ctx.desktop_dir, desktop, true))
        GTEST_SKIP() << "this system has no host below it to make links";
    install();
    ASSERT_EQ(names_in(desktop), (std::vector<std::string>{"Zarvo.lnk", "mine.txt"}));

    const Result r = uninstall(false);
    ASSERT_TRUE(r.has_value()) << r.error().to_json();
    EXPECT_EQ(names_in(moved), std::vector<std::string>{});
    EXPECT_EQ(names_in(desktop), std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(read_file(os::join(desktop, "mine.txt")), "the user's");
}

// The data folders come from the environment, and LOCALAPPDATA may be empty or "." (a
// command prompt can set it so). Such a folder lies below wherever the setup was
// started, among the user's own files: it is named as left in place, never deleted,
// and a data folder with a full path still goes.
TEST_F(UninstallTest, ADataFolderWithoutAnAbsolutePathIsLeftInPlace) {
    const struct {
        std::string local;
        std::optional<std::string> roaming;  // absent: the machine's own
        std::vector<std::string> left;
    } cases[] = {
        {".", std::nullopt, {R"(.\Zarvo)", R"(.\app.zarvo.desktop)"}},
        {"", "Roaming", {"Zarvo", "app.zarvo.desktop", R"(Roaming\app.zarvo.desktop)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("LOCALAPPDATA=\"" + c.local + "\"");
        [&] {  // a failed ASSERT ends this case only
            reset_machine();
            install();
            add_data();
            // The folder the setup was started in: the user's own files, named as the
            // data folders would be named below it.
            const std::string work = dir("Work");
            write_file(os::join(work, R"(Zarvo\thesis.docx)"), "the user's thesis");
            write_file(os::join(work, R"(app.zarvo.desktop\notes.txt)"), "the user's notes");
            write_file(os::join(work, R"(Roaming\app.zarvo.desktop\plan.txt)"), "the user's plan");
            const test::Snapshot work_before = snapshot_tree(work);
            const std::string roaming_data = data_dir(2);
            m_ctx.local_app_data = c.local;
            if (c.roaming) m_ctx.roaming_app_data = *c.roaming;

            const std::filesystem::path started_in = std::filesystem::current_path();
#ifdef _WIN32
            std::filesystem::current_path(test::native_path(work));
#else
            std::filesystem::current_path(*os::sim::to_host(work));
#endif
            const Result r = uninstall(true);
            std::filesystem::current_path(started_in);

            ASSERT_TRUE(r.has_value()) << r.error().to_json();
            std::vector<std::string> expected;
            for (const std::string& folder : c.left) {
                const std::string_view base = folder.starts_with("Roaming") ? std::string_view("Roaming")
                                                                            : std::string_view(c.local);
                expected.push_back(folder + ": the folder it lies in, \"" + std::string(base) +
                                   "\", is not an absolute path; it was left in place");
            }
            EXPECT_EQ(r->data_errors, expected);
            EXPECT_EQ(test::diff(work_before, snapshot_tree(work)), "");
            EXPECT_FALSE(exists(m_dir));
            EXPECT_EQ(exists(roaming_data), c.roaming.has_value()) << "a roaming folder with a full path goes";
        }();
    }
}

TEST_F(UninstallTest, OnlyAFirstLevelEntryIsKept) {
    const std::string root = dir("Data");
    write_file(os::join(root, "sub\\keep.exe"), "deeper down");
    std::vector<std::string> errors;
    remove_tree_except(root, os::join(root, "sub\\keep.exe"), errors);
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_FALSE(exists(root));
}

}  // namespace
}  // namespace zarvo

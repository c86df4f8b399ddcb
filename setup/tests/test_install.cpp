// The install transaction: a fresh install, updates over installs of this setup and of
// the earlier installer, the checks that stop a run before it changes anything, the
// "Language" value, the links, the uninstaller copy, leftover staging folders and the
// progress reports.
#include "engine/install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/embedded_payload.hpp"
#include "engine/plan.hpp"
#include "engine/registration.hpp"
#include "engine/shortcuts.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/shortcut.hpp"
#include "support/host.hpp"
#include "support/install_fixture.hpp"
#include "support/standin.hpp"
#include "support/test_machine.hpp"

#ifndef _WIN32
#include <filesystem>

#include "os/posix/sim.hpp"
#endif

namespace zarvo {
namespace {

using test::filler_bytes;
using test::ProgressLog;
using test::sha256_of;
using test::TestPayload;

constexpr std::uint64_t kMargin = 16ull * 1024 * 1024;

std::set<std::string> names_in(std::string_view folder) {
    std::set<std::string> names;
    auto listing = os::list_dir(folder);
    EXPECT_TRUE(listing.has_value()) << folder;
    for (const auto& e : listing.value_or(std::vector<os::DirEntry>{})) names.insert(e.name);
    return names;
}

class InstallTest : public test::InstallMachine {
protected:
    std::vector<OwnedFile> new_files() const {
        return {{"Zarvo.exe", m_app.raw.size(), m_app.data_sha256},
                {"uninstall.exe", m_setup_bytes.size(), sha256_of(m_setup_bytes)}};
    }
};

TEST_F(InstallTest, FreshInstallIntoAMissingFolder) {
    ASSERT_FALSE(os::path_exists(m_folder));
    InstallRequest req = request(/*desktop=*/false);
    req.dir = "  " + m_folder + "\\ ";  // as typed: blanks and a trailing backslash
    auto installed = install(source(m_app), req);
    ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
    EXPECT_EQ(*installed, m_folder);

    EXPECT_EQ(names_in(m_folder), (std::set<std::string>{"Zarvo.exe", "uninstall.exe", "zarvo-install.json"}));
    EXPECT_EQ(read_file(exe()), m_app.raw);
    EXPECT_EQ(read_file(at("uninstall.exe")), m_setup_bytes);
    Manifest want = Manifest::create(kVersion, new_files(), /*start_menu=*/true, /*desktop=*/false);
    want.language_created = true;
    EXPECT_EQ(manifest(), want);

    EXPECT_TRUE(shortcut_points_to(start_link(), exe()));
    EXPECT_FALSE(os::path_exists(desktop_link()));
    const auto reg = registry();
    EXPECT_EQ(reg->read_string(reg_keys::kUninstall, "InstallLocation"), "\"" + m_folder + "\"");
    EXPECT_EQ(reg->read_string(reg_keys::kUninstall, "DisplayVersion"), std::string(kVersion));
    EXPECT_EQ(reg->read_value(reg_keys::kUninstall, "EstimatedSize").value_or(std::nullopt),
              RegValue::dword(static_cast<std::uint32_t>((kAppSize + kSetupSize) / 1024)));
    EXPECT_EQ(reg->read_string(reg_keys::kInstallDir, ""), m_folder);
    EXPECT_EQ(language_value(), "ru");
    EXPECT_FALSE(reg->read_string(reg_keys::kRun, kRunValueName).has_value());
}

TEST_F(InstallTest, UpdateReplacesFilesAndDropsWhatOnlyTheOldManifestListed) {
    install_old(/*desktop=*/true, /*autostart=*/true);
    write_file(at("old.dll"), "only the old version had this");
    write_file(at("saves\\world.dat"), "the user's world");
    // On a file system that tells letter case apart, a file of its own.
    if (!os::path_exists(at("ZARVO.EXE"))) write_file(at("ZARVO.EXE"), "not ours");
    change_manifest([](Manifest& m) {
        m.files.push_back({"old.dll", 29, std::string(64, 'a')});
        // The new program under another spelling: never set aside on its own.
        m.files.push_back({"ZARVO.EXE", 1, std::string(64, 'b')});
        // A folder is no file of an install: whatever the user keeps in it stays.
        m.files.push_back({"saves", 1, std::string(64, 'c')});
    });

    auto installed = install(source(m_app), request(/*desktop=*/true, /*autostart=*/true));
    ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
    EXPECT_EQ(read_file(exe()), m_app.raw);
    EXPECT_EQ(read_file(at("uninstall.exe")), m_setup_bytes);
    EXPECT_FALSE(os::path_exists(at("old.dll")));
    EXPECT_TRUE(os::path_exists(at("ZARVO.EXE")));
    EXPECT_EQ(read_file(at("saves\\world.dat")), "the user's world");
    EXPECT_FALSE(os::path_exists(staging()));
    const std::optional<Manifest> m = manifest();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->version, kVersion);
    EXPECT_EQ(m->files, new_files());
    EXPECT_EQ(m->shortcuts, (OwnedShortcuts{true, true}));
    EXPECT_TRUE(m->language_created);  // carried over from the old install
    EXPECT_EQ(registry()->read_string(reg_keys::kUninstall, "DisplayVersion"), std::string(kVersion));
    EXPECT_TRUE(shortcut_points_to(desktop_link(), exe()));
}

// An entry below a folder that is a link (a junction on Windows) names a file outside
// the install folder: it is passed over. An entry that is itself a link names the link,
// which goes; what it points at stays.
TEST_F(InstallTest, UpdateNeverReachesThroughALink) {
    install_old(/*desktop=*/false, /*autostart=*/false);
    const std::string outside = dir("Elsewhere");
    write_file(os::join(outside, "keep.txt"), "the user's, outside the install");
    write_file(os::join(outside, "a.txt"), "the user's too");
    if (!test::make_link(at("docs"), outside, true) || !test::make_link(at("notes.txt"), os::join(outside, "a.txt"), false))
        GTEST_SKIP() << "this system cannot make symbolic links";
    change_manifest([](Manifest& m) {
        m.files.push_back({"docs\\keep.txt", 31, std::string(64, 'a')});
        m.files.push_back({"notes.txt", 14, std::string(64, 'b')});
    });
    const test::Snapshot outside_before = snapshot_tree(outside);

    auto installed = install(source(m_app), request());
    ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
    EXPECT_EQ(test::diff(outside_before, snapshot_tree(outside)), "");
    EXPECT_EQ(names_in(m_folder), (std::set<std::string>{"Zarvo.exe", "docs", "uninstall.exe", "zarvo-install.json"}));
    EXPECT_TRUE(os::file_info(at("docs"), false).value_or(os::FileInfo{}).is_link);
}

// The same with a link that the host system makes: under Wine a Unix symbolic link to a
// folder, which has no reparse tag there and which a move would carry its target along
// through. An entry below it is passed over. An entry that is such a link itself cannot
// be set aside under Wine without moving what it points at: the update fails there and
// puts everything back. On the twin it is an ordinary link and goes as one.
TEST_F(InstallTest, UpdateNeverReachesThroughAHostLink) {
    for (const bool linked_entry : {false, true}) {
        SCOPED_TRACE(linked_entry ? "an entry that is the link" : "an entry below the link");
        [&] {  // a failed ASSERT ends this case only
            TearDown();
            SetUp();
            install_old(/*desktop=*/false, /*autostart=*/false);
            const std::string outside = dir("Elsewhere");
            write_file(os::join(outside, "keep.txt"), "the user's, outside the install");
            if (!test::make_host_link(at("docs"), outside, true))
                GTEST_SKIP() << "this system has no host below it to make links";
            const std::string entry = linked_entry ? "docs" : "docs\\keep.txt";
            change_manifest([&](Manifest& m) { m.files.push_back({entry, 31, std::string(64, 'a')}); });
            const test::Snapshot outside_before = snapshot_tree(outside);
            const test::MachineState before = state();

            auto installed = install(source(m_app), request());
            EXPECT_EQ(test::diff(outside_before, snapshot_tree(outside)), "");
            if (linked_entry && test::running_under_wine()) {
                ASSERT_FALSE(installed.has_value());
                EXPECT_NE(installed.error().to_json().find("docs"), std::string::npos) << installed.error().to_json();
                EXPECT_EQ(diff(before, state()), "");
            } else {
                ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
                std::set<std::string> names{"Zarvo.exe", "uninstall.exe", "zarvo-install.json"};
                if (!linked_entry) names.insert("docs");
                EXPECT_EQ(names_in(m_folder), names);
            }
        }();
        if (IsSkipped()) return;
    }
}

// Under Wine a Unix symbolic link to a file looks like the plain file it points at, and
// moving it moves that file. The program's own file that is such a link is never set
// aside there: the update fails on it and puts everything back. On the twin it is an
// ordinary link and goes as one. Either way the user's file behind it stays as it was.
TEST_F(InstallTest, UpdateNeverMovesAFileBehindAHostLink) {
    install_old(/*desktop=*/false, /*autostart=*/false);
    const std::string mine = os::join(dir("Elsewhere"), "mine.exe");
    write_file(mine, "the user's own program");
    ASSERT_TRUE(os::remove_file(exe()).has_value());
    if (!test::make_host_link(exe(), mine, false)) GTEST_SKIP() << "this system has no host below it to make links";
    const test::MachineState before = state();

    auto installed = install(source(m_app), request());
    EXPECT_EQ(read_file(mine), "the user's own program");
    if (test::running_under_wine()) {
        ASSERT_FALSE(installed.has_value());
        EXPECT_NE(installed.error().to_json().find("Zarvo.exe"), std::string::npos) << installed.error().to_json();
        EXPECT_EQ(diff(before, state()), "");
    } else {
        ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
        EXPECT_EQ(read_file(exe()), m_app.raw);
    }
}

// The program's own file may be read-only (a backup tool, a copy from read-only media or
// the user marked it so). The update replaces it, and what it set aside goes with the
// staging folder all the same.
TEST_F(InstallTest, AReadOnlyProgramFileIsReplacedWithNothingLeft) {
    install_old(/*desktop=*/false, /*autostart=*/false);
    ASSERT_TRUE(test::set_read_only(exe()));
    auto installed = install(source(m_app), request());
    ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
    EXPECT_EQ(names_in(m_folder), (std::set<std::string>{"Zarvo.exe", "uninstall.exe", "zarvo-install.json"}));
    EXPECT_EQ(read_file(exe()), m_app.raw);
}

TEST_F(InstallTest, UpdateOverTheEarlierInstaller) {
    make_legacy_install();
    auto installed = install(source(m_app), request(/*desktop=*/false, /*autostart=*/false));
    ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
    EXPECT_EQ(names_in(m_folder), (std::set<std::string>{"Zarvo.exe", "uninstall.exe", "zarvo-install.json"}));
    EXPECT_EQ(read_file(exe()), m_app.raw);
    const auto reg = registry();
    EXPECT_EQ(reg->read_string(reg_keys::kUninstall, "DisplayVersion"), std::string(kVersion));
    // Its start-with-Windows entry and desktop link started this program: both go.
    EXPECT_FALSE(reg->read_string(reg_keys::kRun, kRunValueName).has_value());
    EXPECT_FALSE(os::path_exists(desktop_link()));
    EXPECT_EQ(reg->read_string(reg_keys::kInstallDir, "Installer Language"), "1049");
}

TEST_F(InstallTest, AnOldManifestThatCannotBeUsedCountsAsNone) {
    Manifest outside = Manifest::create("1.0.0", {{"old.dll", 3, std::string(64, 'a')}}, true, false);
    outside.files.push_back({"..\\outside.txt", 3, std::string(64, 'a')});
    Manifest foreign = Manifest::create("1.0.0", {{"old.dll", 3, std::string(64, 'a')}}, true, false);
    foreign.product = "Zarvo Beta";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"an entry outside the folder", manifest_json(outside)},
        {"another product", manifest_json(foreign)},
        {"not JSON", "{\"schema\":1,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            write_file(exe(), "old program");
            write_file(at("uninstall.exe"), "old uninstaller");
            write_file(at("old.dll"), "dll");
            write_file(os::join(home(), "outside.txt"), "the user's");
            write_file(at(kManifestFileName), c.text);
            ASSERT_TRUE(registry()->set_value(reg_keys::kSettings, kLanguageValueName, RegValue::string("en")));

            auto installed = install(source(m_app), request());
            ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
            EXPECT_EQ(read_file(exe()), m_app.raw);
            EXPECT_EQ(read_file(at("old.dll")), "dll");
            EXPECT_EQ(read_file(os::join(home(), "outside.txt")), "the user's");
            const std::optional<Manifest> m = manifest();
            ASSERT_TRUE(m.has_value());
            EXPECT_FALSE(m->language_created);
            EXPECT_EQ(language_value(), "en");
        }();
    }
}

TEST_F(InstallTest, ChecksStopTheRunBeforeAnythingChanges) {
    // An install in another folder: refused before the payload is hashed.
    const std::string elsewhere = dir("Elsewhere\\Zarvo");
    write_file(os::join(elsewhere, "Zarvo.exe"), "MZ");
    write_file(os::join(elsewhere, "uninstall.exe"), "MZ");
    ASSERT_TRUE(registry()->set_value(reg_keys::kInstallDir, "", RegValue::string(elsewhere)));
    write_file(at("keep.txt"), "x");
    const test::MachineState before = state();

    TestPayload corrupt(filler_bytes(100, 3));
    corrupt.stream_sha256 = std::string(64, '0');
    PayloadDescriptor huge = m_app.descriptor();
    huge.data_size = 1ull << 60;
    const struct {
        const char* what;
        InstallRequest req;
        PayloadDescriptor payload;
        SetupError want;
        bool hashed;
    } cases[] = {
        {"drive root", {"C:\\", "ru", true, false, false}, m_app.descriptor(),
         SetupError::invalid_path(PathProblem::driveRoot), false},
        {"installed elsewhere", request(), m_app.descriptor(), SetupError::installed_elsewhere(elsewhere), false},
        {"installed elsewhere, payload corrupt", request(), corrupt.descriptor(),
         SetupError::installed_elsewhere(elsewhere), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressLog log;
        auto installed = install(InstallSource{m_setup_exe, "1.0.1", c.payload}, c.req, &log);
        if (installed) {
            ADD_FAILURE() << "installed";
            continue;
        }
        EXPECT_EQ(installed.error(), c.want) << installed.error().to_json();
        EXPECT_EQ(log.reports.empty(), !c.hashed);
        EXPECT_EQ(diff(before, state()), "");
    }

    // The same folder, typed in another way, is the existing install: the run goes on
    // to the payload and the disk space.
    ASSERT_TRUE(registry()->set_value(reg_keys::kInstallDir, "", RegValue::string(m_folder)));
    write_file(exe(), "MZ");
    write_file(at("uninstall.exe"), "MZ");
    const test::MachineState installed_before = state();
    for (const auto& [what, payload, want] : {
             std::tuple{"corrupt payload", corrupt.descriptor(), SetupError::corrupt_payload()},
             std::tuple{"too little space", huge,
                        SetupError::not_enough_disk(huge.data_size + kSetupSize + kMargin, 0)},
         }) {
        SCOPED_TRACE(what);
        [&] {  // a failed ASSERT ends this case only
            ProgressLog log;
            InstallRequest req = request();
            req.dir = m_folder + "/";
            auto installed = install(InstallSource{m_setup_exe, "1.0.1", payload}, req, &log);
            ASSERT_FALSE(installed.has_value());
            if (want.code() == SetupError::Code::notEnoughDisk) {
                const auto* disk = std::get_if<SetupError::NotEnoughDisk>(&installed.error().payload());
                ASSERT_NE(disk, nullptr) << installed.error().to_json();
                EXPECT_EQ(disk->need, huge.data_size + kSetupSize + kMargin);
                EXPECT_LT(disk->free, disk->need);
            } else {
                EXPECT_EQ(installed.error(), want) << installed.error().to_json();
            }
            ASSERT_FALSE(log.reports.empty());
            EXPECT_EQ(log.reports.back(), std::pair(1.0f * 0.08f, Stage::verify));
            EXPECT_EQ(diff(installed_before, state()), "");
        }();
    }
}

TEST_F(InstallTest, FreeSpaceThatCannotBeLearnedDoesNotStopTheRun) {
    // A drive that does not exist: its free space is unknown, so the run goes past the
    // space check and fails only where it first needs the folder.
    InstallRequest req = request();
    req.dir = "Q:\\Zarvo";
    ASSERT_FALSE(free_space(req.dir).has_value());
    const test::MachineState before = state();
    ProgressLog log;
    auto installed = install(source(m_app), req, &log);
    ASSERT_FALSE(installed.has_value());
    const auto* io = std::get_if<SetupError::Io>(&installed.error().payload());
    ASSERT_NE(io, nullptr) << installed.error().to_json();
    EXPECT_EQ(io->step, "folder");
    EXPECT_TRUE(io->detail.starts_with("Q:\\Zarvo: ")) << io->detail;
    ASSERT_FALSE(log.reports.empty());
    EXPECT_EQ(log.reports.back().second, Stage::verify);
    EXPECT_EQ(diff(before, state()), "");
}

TEST_F(InstallTest, RunningCopyInTheFolderStopsTheRun) {
    auto copy = test::StandIn::start(m_folder, "Zarvo.exe");
    ASSERT_TRUE(copy.has_value()) << copy.error().text;
    const test::MachineState before = state();
    ProgressLog log;
    auto installed = install(source(m_app), request(), &log);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), SetupError::zarvo_running({copy->pid()}));
    EXPECT_TRUE(log.reports.empty());
    EXPECT_EQ(diff(before, state()), "");
}

TEST_F(InstallTest, LanguageValue) {
    const struct {
        const char* what;
        bool old_install;
        std::optional<bool> old_created;  // rewritten into the old manifest
        std::optional<std::string> stored;
        bool overwrite;  // the window run; a silent install keeps a stored value
        std::string want_value;
        bool want_created;
    } cases[] = {
        {"none stored, silent", false, {}, {}, false, "ru", true},
        {"none stored, window", false, {}, {}, true, "ru", true},
        {"stored, no old install, silent", false, {}, "en", false, "en", false},
        {"stored, no old install, window", false, {}, "en", true, "ru", false},
        {"stored by the old install, silent", true, true, "en", false, "en", true},
        {"stored by the old install, window", true, true, "en", true, "ru", true},
        {"stored before the old install, silent", true, false, "en", false, "en", false},
        {"stored before the old install, window", true, false, "ru", true, "ru", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            TearDown();
            SetUp();
            if (c.old_install) {
                install_old(false, false);
                change_manifest([&](Manifest& m) { m.language_created = *c.old_created; });
            }
            if (c.stored)
                ASSERT_TRUE(
                    registry()->set_value(reg_keys::kSettings, kLanguageValueName, RegValue::string(*c.stored)));
            auto installed = install(source(m_app), request(false, false, "ru", c.overwrite));
            ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
            EXPECT_EQ(language_value(), c.want_value);
            const std::optional<Manifest> m = manifest();
            ASSERT_TRUE(m.has_value());
            EXPECT_EQ(m->language_created, c.want_created);
        }();
    }
}

TEST_F(InstallTest, DesktopLinkOfAnEarlierInstallGoesWhenNotWanted) {
    const std::string other = os::join(dir("Other"), "Zarvo.exe");
    for (const bool ours : {true, false}) {
        for (const bool cancelled : {false, true}) {
            SCOPED_TRACE(std::string(ours ? "our link" : "a link to another program") +
                         (cancelled ? ", cancelled" : ", committed"));
            [&] {  // a failed ASSERT ends this case only
                TearDown();
                SetUp();
                install_old(/*desktop=*/false, false);
                ASSERT_TRUE(os::write_shortcut(desktop_link(), ours ? exe() : other, "C:\\", "").has_value());
                const std::string link_bytes = read_file(desktop_link());
                const test::MachineState before = state();

                CancelFlag cancel{false};
                ProgressLog log;
                log.on_report = [&](std::size_t) {
                    if (cancelled && log.reports.back().second == Stage::registry) cancel = true;
                };
                auto installed = install(source(m_app), request(/*desktop=*/false), &log, &cancel);
                if (cancelled) {
                    ASSERT_FALSE(installed.has_value());
                    EXPECT_EQ(installed.error(), SetupError::cancelled());
                    EXPECT_EQ(diff(before, state()), "");
                    return;
                }
                ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
                EXPECT_EQ(os::path_exists(desktop_link()), !ours);
                if (!ours) EXPECT_EQ(read_file(desktop_link()), link_bytes);
                const std::optional<Manifest> m = manifest();
                ASSERT_TRUE(m.has_value());
                EXPECT_FALSE(m->shortcuts.desktop);
            }();
        }
    }
}

TEST_F(InstallTest, LinksOfAnotherProgramAreLeftAlone) {
    const std::string other = os::join(dir("Other"), "Other.exe");
    ASSERT_TRUE(os::write_shortcut(start_link(), other, "C:\\", "").has_value());
    ASSERT_TRUE(os::write_shortcut(desktop_link(), other, "C:\\", "").has_value());
    const std::string start_bytes = read_file(start_link());
    const std::string desktop_bytes = read_file(desktop_link());

    auto installed = install(source(m_app), request(/*desktop=*/true));
    ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
    EXPECT_EQ(read_file(start_link()), start_bytes);
    EXPECT_EQ(read_file(desktop_link()), desktop_bytes);
    const std::optional<Manifest> m = manifest();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->shortcuts, (OwnedShortcuts{false, false}));
}

TEST_F(InstallTest, CopyUninstaller) {
    constexpr float kSpan = 0.92f - 0.78f;
    const std::string dest = os::join(dir("Staging"), "uninstall.exe");
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{262'144}, kSetupSize}) {
        SCOPED_TRACE(size);
        const std::string bytes = filler_bytes(size, 11);
        write_file(m_setup_exe, bytes);
        ProgressLog log;
        const CancelFlag cancel{false};
        auto copied = copy_uninstaller(cancel, log.sink(), m_setup_exe, dest);
        if (!copied) {
            ADD_FAILURE() << "not copied: " << copied.error().to_json();
            continue;
        }
        EXPECT_EQ(*copied, (CopiedFile{size, sha256_of(bytes)}));
        EXPECT_EQ(read_file(dest), bytes);
        // One report per chunk of 262,144 bytes, none for an empty file.
        std::vector<std::pair<float, Stage>> want;
        for (std::size_t done = 0; done < size;) {
            done = std::min(size, done + 262'144);
            const float fraction = static_cast<float>(done) / static_cast<float>(size);
            want.emplace_back(fraction * kSpan + 0.78f, Stage::uninstaller);
        }
        EXPECT_EQ(log.reports, want);
    }
    EXPECT_EQ(sha256_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // A cancel set at a report stops the copy before the next read.
    write_file(m_setup_exe, m_setup_bytes);
    CancelFlag cancel{false};
    ProgressLog log;
    log.on_report = [&](std::size_t) { cancel = true; };
    auto stopped = copy_uninstaller(cancel, log.sink(), m_setup_exe, dest);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), SetupError::cancelled());
    EXPECT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(read_file(dest).size(), 262'144u);

    // A missing source is named in the failure.
    const std::string missing = os::join(home(), "missing.exe");
    cancel = false;
    auto failed = copy_uninstaller(cancel, log.sink(), missing, dest);
    ASSERT_FALSE(failed.has_value());
    const auto* io = std::get_if<SetupError::Io>(&failed.error().payload());
    ASSERT_NE(io, nullptr) << failed.error().to_json();
    EXPECT_EQ(io->step, "uninstaller");
    EXPECT_TRUE(io->detail.starts_with(missing + ": ")) << io->detail;
}

TEST_F(InstallTest, LeftoverStagingFoldersGoEvenWhenTheRunFails) {
    write_file(at(".zarvo-setup.tmp-1\\backup-1"), "left by a run that was killed");
    write_file(at(".zarvo-setup.tmp-\\x"), "the prefix alone");
    write_file(at(".zarvo-setup.tmp-" + std::to_string(os::current_process_id()) + "\\x"), "this process id");
    write_file(at(".zarvo-setup.tmp-2"), "a file, not a folder");
    write_file(at(".zarvo-setup.kept-3\\backup-1"), "kept by a rollback");
    write_file(at(".Zarvo-Setup.tmp-4\\x"), "another letter case");
    // What a run set aside may be read-only; it is the setup's own and goes all the same.
    ASSERT_TRUE(test::set_read_only(at(".zarvo-setup.tmp-1\\backup-1")));
    // A name holding backslashes, as a Unix name can: joined to the folder it would name a
    // folder of the user's beside the install.
    const std::string victim = os::join(*os::parent(m_folder), "victimdir");
    write_file(os::join(victim, "keep.txt"), "the user's, beside the install");
    ASSERT_TRUE(test::make_host_entry(m_folder, ".zarvo-setup.tmp-1\\..\\..\\victimdir", true));
#ifndef _WIN32
    // A link to a folder of the user's: neither followed nor removed.
    write_file(os::join(home(), "Documents\\letter.txt"), "the user's");
    std::filesystem::create_directory_symlink(*os::sim::to_host(os::join(home(), "Documents")),
                                              *os::sim::to_host(at(".zarvo-setup.tmp-link")));
#endif
    CancelFlag cancel{false};
    ProgressLog log;
    log.on_report = [&](std::size_t) { cancel = log.reports.back().second == Stage::files; };
    auto installed = install(source(m_app), request(), &log, &cancel);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), SetupError::cancelled());

    std::set<std::string> want{".zarvo-setup.tmp-2", ".zarvo-setup.kept-3", ".Zarvo-Setup.tmp-4"};
#ifndef _WIN32
    want.insert(".zarvo-setup.tmp-link");
    EXPECT_EQ(read_file(os::join(home(), "Documents\\letter.txt")), "the user's");
    EXPECT_EQ(read_file(at(".zarvo-setup.tmp-link\\letter.txt")), "the user's");
#endif
    EXPECT_EQ(names_in(m_folder), want);
    EXPECT_EQ(read_file(os::join(victim, "keep.txt")), "the user's, beside the install");
    EXPECT_EQ(read_file(at(".zarvo-setup.tmp-2")), "a file, not a folder");
    EXPECT_EQ(read_file(at(".zarvo-setup.kept-3\\backup-1")), "kept by a rollback");
}

TEST_F(InstallTest, ProgressReportsInOrder) {
    ProgressLog log;
    auto installed = install(source(m_app), request(), &log);
    ASSERT_TRUE(installed.has_value()) << installed.error().to_json();

    // Verification: one report per MiB of the stream.
    std::vector<std::pair<float, Stage>> want;
    const std::size_t stream = m_app.stream.size();
    for (std::size_t done = 0; done < stream;) {
        done = std::min(stream, done + 1024 * 1024);
        want.emplace_back(static_cast<float>(done) / static_cast<float>(stream) * 0.08f, Stage::verify);
    }
    ASSERT_GE(log.reports.size(), want.size());
    EXPECT_EQ(std::vector(log.reports.begin(), log.reports.begin() + want.size()), want);
    std::vector<std::pair<float, Stage>> rest(log.reports.begin() + want.size(), log.reports.end());

    // Extraction: the decoder decides the chunks; it ends with the whole file.
    std::size_t extract = 0;
    while (extract < rest.size() && rest[extract].second == Stage::extract) ++extract;
    ASSERT_GE(extract, kAppSize / (256 * 1024));
    EXPECT_EQ(rest[extract - 1].first, 1.0f * 0.7f + 0.08f);
    rest.erase(rest.begin(), rest.begin() + extract);

    constexpr float kSpan = 0.92f - 0.78f;
    const float setup = static_cast<float>(kSetupSize);
    const std::vector<std::pair<float, Stage>> tail{
        {262'144 / setup * kSpan + 0.78f, Stage::uninstaller},
        {524'288 / setup * kSpan + 0.78f, Stage::uninstaller},
        {1.0f * kSpan + 0.78f, Stage::uninstaller},
        {0.92f, Stage::files},
        {0.95f, Stage::shortcuts},
        {0.97f, Stage::registry},
        {1.0f, Stage::finish},
    };
    EXPECT_EQ(rest, tail);
    for (std::size_t i = 1; i < log.reports.size(); ++i) {
        EXPECT_LE(log.reports[i - 1].first, log.reports[i].first) << "report " << i;
        EXPECT_LE(log.reports[i - 1].second, log.reports[i].second) << "report " << i;
    }
}

TEST_F(InstallTest, TheEmbeddedPayload) {
    const InstallSource real = embedded_install_source(m_setup_exe);
    ProgressLog log;
    auto installed = install(real, request(), &log);
    ASSERT_TRUE(installed.has_value()) << installed.error().to_json();
    auto info = os::file_info(exe(), false);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->size, 32'462'848u);
    const std::optional<Manifest> m = manifest();
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(m->files.size(), 2u);
    EXPECT_EQ(m->files[0], (OwnedFile{"Zarvo.exe", 32'462'848, std::string(real.payload.data_sha256)}));
    EXPECT_EQ(sha256_of(read_file(exe())), real.payload.data_sha256);
    EXPECT_EQ(log.count(Stage::verify), 9u);
    EXPECT_GE(log.count(Stage::extract), 32'462'848u / (256 * 1024));
    EXPECT_EQ(log.reports.back(), std::pair(1.0f, Stage::finish));
    EXPECT_FALSE(os::path_exists(staging()));
}

TEST(IsNewFileName, AsciiLettersOnlyCompareWithoutCase) {
    const std::vector<OwnedFile> files{{"Zarvo.exe", 1, ""}, {"uninstall.exe", 1, ""}, {"Данные.bin", 1, ""}};
    const struct {
        const char* name;
        bool want;
    } cases[] = {
        {"Zarvo.exe", true},       {"ZARVO.EXE", true},          {"zarvo.exe", true},
        {"UNINSTALL.exe", true},   {"Данные.bin", true},         {"ДАННЫЕ.bin", false},
        {"bin\\Zarvo.exe", false}, {".\\Zarvo.exe", false},      {"Zarvo.exe ", false},
        {"Zarvo.ex", false},       {"", false},                  {"zarvo-install.json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_new_file_name(files, c.name), c.want) << c.name;
}

}  // namespace
}  // namespace zarvo

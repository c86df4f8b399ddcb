// What the setup learns before it installs: the existing installation, the folder check
// with its write probe, and the plan of the first screen.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/manifest.hpp"
#include "app/setup_context.hpp"
#include "engine/plan.hpp"
#include "engine/registration.hpp"
#include "engine/shortcuts.hpp"
#include "os/fault.hpp"
#include "os/fs.hpp"
#include "os/registry.hpp"
#include "os/shortcut.hpp"
#include "support/test_machine.hpp"

namespace zarvo {

void PrintTo(const ExistingInstall& e, std::ostream* out) {
    *out << "{dir=" << e.dir << " version=" << e.version.value_or("<none>") << " legacy=" << e.legacy << "}";
}

namespace {

// The payload size that source() puts into its descriptor by default; space_needed results below
// are checked as this value plus the setup file's size plus the margin.
constexpr std::uint64_t kDataSize = 32'462'848;

// What a folder holds for the detection cases.
enum class ManifestState : int { none, good, damaged };

// Each test runs on a fresh test machine, so registry values and files made by one test do not
// reach the next.
class PlanTest : public test::TestMachine {
protected:
    void SetUp() override {
        // The base SetUp must run first: context() and registry() describe the machine that it
        // prepares.
        TestMachine::SetUp();
        m_ctx = context();
        m_reg = registry();
    }

    void set(std::string_view key, std::string_view name, const RegValue& value) {
        // A fatal assertion inside a helper returns only from the helper, so a failed write is
        // reported here and the calling test keeps running.
        ASSERT_TRUE(m_reg->set_value(key, name, value).has_value()) << key << " " << name;
    }
    // The delete result is dropped on purpose, so unsetting a value that was never written is
    // harmless.
    void unset(std::string_view key, std::string_view name) { static_cast<void>(m_reg->delete_value(key, name)); }
    // Removes every value that detection and boot_plan read: the uninstall location and version,
    // the older install-dir default value, and the Run and StartupApproved entries. Loops call it
    // between cases so that one case's values do not leak into the next.
    void clear_registration() {
        unset(reg_keys::kUninstall, "InstallLocation");
        unset(reg_keys::kUninstall, "DisplayVersion");
        unset(reg_keys::kInstallDir, "");
        unset(reg_keys::kRun, kRunValueName);
        unset(reg_keys::kStartupApproved, kRunValueName);
    }

    // An install folder holding the program and, as asked, the uninstaller and a manifest.
    std::string make_install(std::string_view name, bool exe, bool uninstaller, ManifestState manifest) {
        const std::string folder = dir(name);
        // Both files hold only a short text; the checks here look at which files exist, not at
        // their contents.
        if (exe) write_file(os::join(folder, "Zarvo.exe"), "MZ program");
        if (uninstaller) write_file(os::join(folder, "uninstall.exe"), "MZ setup");
        if (manifest == ManifestState::good) {
            // A readable manifest written through the real writer, so detection parses it as it
            // would parse one left by an install.
            EXPECT_TRUE(write_manifest(Manifest::create("1.0.1", {}, true, false), os::join(folder, kManifestFileName))
                            .has_value());
        } else if (manifest == ManifestState::damaged) {
            // The JSON stops right after "product":, so the file is present but cannot be parsed.
            write_file(os::join(folder, kManifestFileName), "{\"schema\":1,\"product\":");
        }
        return folder;
    }

    // A managed install registered the way the install writes it.
    std::string register_install(std::string_view name, std::optional<std::string> version) {
        // Always the program, the uninstaller and a good manifest, so detect_existing reports this
        // folder as managed, not legacy.
        const std::string folder = make_install(name, true, true, ManifestState::good);
        set(reg_keys::kUninstall, "InstallLocation", RegValue::string(folder));
        // Passing std::nullopt leaves DisplayVersion unset, which the mode test uses for an
        // install without a version.
        if (version) set(reg_keys::kUninstall, "DisplayVersion", RegValue::string(*version));
        return folder;
    }

    InstallSource source(std::uint64_t data_size = kDataSize) {
        const std::string exe = os::join(dir("Source"), "zarvo-setup.exe");
        // A 1000-byte setup file; space_needed adds its size, which is where the 1000 in the space
        // test comes from.
        write_file(exe, std::string(1000, 'x'));
        return InstallSource{exe, "1.0.1", PayloadDescriptor{{}, {}, {}, data_size}};
    }

    SetupContext m_ctx;
    std::shared_ptr<RegistryBackend> m_reg;
};

// The table pins down the detection rules. Blanks (the ideographic space too) and quotes around
// the registered folder are dropped. The older install-dir value is used only when InstallLocation
// is absent or not a string. An empty or quotes-only location ends the search. Without the program
// there is no install. A missing or damaged manifest next to an uninstaller gives a legacy
// install. A good manifest is enough without an uninstaller, while a damaged one without an
// uninstaller gives nothing.
TEST_F(PlanTest, DetectExistingReadsTheRegisteredFolder) {
    // A Cyrillic name with a subfolder, so the folder path is non-ASCII and nested.
    const std::string folder_name = "Игры\\Zarvo";
    struct Case {
        const char* what;
        std::optional<RegValue> install_location;  // "{}" stands for the folder
        std::optional<RegValue> old_location;
        std::optional<RegValue> version;
        bool exe, uninstaller;
        ManifestState manifest;
        bool found;
        bool legacy;
    };
    const auto loc = [](std::string text) { return RegValue::string(std::move(text)); };
    const Case cases[] = {
        {"managed", loc("{}"), {}, loc("1.0.1"), true, true, ManifestState::good, true, false},
        {"quotes and blanks", loc("  \"{}\" \t"), {}, loc("1.0.1"), true, true, ManifestState::good, true, false},
        {"ideographic space", loc("\u3000{}\u3000"), {}, {}, true, true, ManifestState::good, true, false},
        {"older value only", {}, loc("\"{}\""), loc("1.0.0"), true, true, ManifestState::none, true, true},
        {"location not a string", RegValue::dword(7), loc("{}"), {}, true, true, ManifestState::good, true, false},
        {"empty location does not fall back", loc(""), loc("{}"), {}, true, true, ManifestState::good, false, false},
        {"only quotes", loc(" \"\" "), loc("{}"), {}, true, true, ManifestState::good, false, false},
        {"nothing registered", {}, {}, loc("1.0.1"), true, true, ManifestState::good, false, false},
        {"no program", loc("{}"), {}, {}, false, true, ManifestState::good, false, false},
        {"damaged manifest", loc("{}"), {}, loc("0.9"), true, true, ManifestState::damaged, true, true},
        {"damaged manifest, no uninstaller", loc("{}"), {}, {}, true, false, ManifestState::damaged, false, false},
        {"no manifest, no uninstaller", loc("{}"), {}, {}, true, false, ManifestState::none, false, false},
        {"manifest without uninstaller", loc("{}"), {}, {}, true, false, ManifestState::good, true, false},
        {"version not a string", loc("{}"), {}, RegValue::dword(101), true, true, ManifestState::good, true, false},
        {"version kept as stored", loc("{}"), {}, loc(" 1.0.0 "), true, true, ManifestState::good, true, false},
    };
    // Each case gets its own numbered folder, because clear_registration resets the registry but
    // files from earlier cases stay on disk.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_registration();
        const std::string folder =
            make_install("case" + std::to_string(++n) + "\\" + folder_name, c.exe, c.uninstaller, c.manifest);
        // Replaces the first "{}" in a string value with this case's folder. Values of any other
        // type pass through unchanged, so the dword cases stay dwords.
        const auto with_folder = [&](const RegValue& v) {
            if (const auto* s = std::get_if<RegValue::String>(&v.v)) {
                std::string text = s->text;
                if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, folder);
                return RegValue::string(text);
            }
            return v;
        };
        if (c.install_location) set(reg_keys::kUninstall, "InstallLocation", with_folder(*c.install_location));
        if (c.old_location) set(reg_keys::kInstallDir, "", with_folder(*c.old_location));
        if (c.version) set(reg_keys::kUninstall, "DisplayVersion", *c.version);

        const std::optional<ExistingInstall> got = detect_existing(*m_reg);
        if (!c.found) {
            EXPECT_EQ(got, std::nullopt);
            continue;
        }
        // The expected version is the stored DisplayVersion text, blanks included (" 1.0.0 " stays
        // as it is). A non-string version such as dword 101 gives none.
        std::optional<std::string> version;
        if (c.version && std::holds_alternative<RegValue::String>(c.version->v))
            version = std::get<RegValue::String>(c.version->v).text;
        EXPECT_EQ(got, (ExistingInstall{folder, version, c.legacy}));
        // Legacy installs are named "nsis", all others "managed".
        if (got) EXPECT_EQ(existing_install_kind(*got), c.legacy ? "nsis" : "managed");
    }
}

TEST_F(PlanTest, ProgramThatIsAFolderIsNoInstall) {
    const std::string folder = make_install("Zarvo", false, true, ManifestState::good);
    // Makes a folder named Zarvo.exe where the program file should be. The uninstaller and the
    // manifest are present, yet the result must be nothing.
    dir("Zarvo\\Zarvo.exe");
    set(reg_keys::kUninstall, "InstallLocation", RegValue::string(folder));
    EXPECT_EQ(detect_existing(*m_reg), std::nullopt);
}

TEST_F(PlanTest, FindInstalledDirPrefersTheSetupsOwnFolder) {
    const std::string registered = register_install("Registered", "1.0.1");
    const std::string with_both = make_install("Копия", true, true, ManifestState::none);
    const std::string with_manifest = make_install("Manifest only", false, false, ManifestState::good);
    // A downloads folder: a copy of the program next to the setup is no install.
    const std::string downloads = make_install("Downloads", true, false, ManifestState::none);
    // Another downloads folder: a portable copy and some file named uninstall.exe look
    // like an install, but only the folder's own uninstaller may take it for one.
    const std::string downloads_both = make_install("Downloads with both", true, true, ManifestState::none);
    const std::string damaged = make_install("Damaged manifest", true, true, ManifestState::damaged);
    const std::string uninstaller_only = make_install("Uninstaller only", false, true, ManifestState::none);
    const std::string uninstaller_folder = make_install("Folder named like the uninstaller", true, false,
                                                        ManifestState::none);
    // A folder, not a file, named uninstall.exe. With a setup called zarvo-setup.exe it must not
    // make this folder count.
    dir("Folder named like the uninstaller\\uninstall.exe");
    const std::string manifest_folder = dir("Folder named like the manifest");
    // A folder with the manifest's name: no manifest can be read from it, and the folder has no
    // program, so the registry answers.
    dir("Folder named like the manifest\\zarvo-install.json");
    const std::string empty = dir("Empty");
    const struct {
        std::string setup_exe;
        std::optional<std::string> expected;
    } cases[] = {
        {os::join(with_both, "uninstall.exe"), with_both},
        {os::join(with_manifest, "uninstall.exe"), with_manifest},
        {os::join(downloads, "zarvo-setup.exe"), registered},
        {os::join(with_both, "UNINSTALL.EXE"), with_both},
        {os::join(with_manifest, "zarvo-setup.exe"), with_manifest},
        {os::join(downloads_both, "zarvo-setup.exe"), registered},
        {os::join(downloads_both, "Uninstall.exe"), downloads_both},
        {os::join(damaged, "zarvo-setup.exe"), registered},
        {os::join(damaged, "uninstall.exe"), damaged},
        {os::join(uninstaller_only, "uninstall.exe"), registered},
        {os::join(uninstaller_folder, "zarvo-setup.exe"), registered},
        {os::join(manifest_folder, "uninstall.exe"), registered},
        {os::join(empty, "zarvo-setup.exe"), registered},
        {"zarvo-setup.exe", registered},
    };
    for (const auto& c : cases) EXPECT_EQ(find_installed_dir_for(*m_reg, c.setup_exe), c.expected) << c.setup_exe;

    // The test program's folder holds no install, so the registry answers.
    EXPECT_EQ(find_installed_dir(*m_reg), registered);
    // With the registration gone, both the folder-less call and an empty folder give nothing at
    // all.
    clear_registration();
    EXPECT_EQ(find_installed_dir(*m_reg), std::nullopt);
    EXPECT_EQ(find_installed_dir_for(*m_reg, os::join(empty, "zarvo-setup.exe")), std::nullopt);
}

// The cases show the splitting rules. '.', '-' and '+' separate fields. A field that is empty, has
// a blank or letter anywhere ("9x", " 1"), or exceeds the 64-bit range becomes 0. Empty text still
// yields one field, and a leading or trailing separator adds a 0 field. parse_version keeps the
// first three fields and pads with zeros. For example, "1.0.1-beta+7" splits into 1, 0, 1, 0, 7
// and parses as {1, 0, 1}.
TEST(VersionFields, SplitAtDotsDashesAndPluses) {
    const struct {
        std::string_view text;
        std::vector<std::uint64_t> fields;
        std::array<std::uint64_t, 3> parsed;
    } cases[] = {
        {"1.0.1", {1, 0, 1}, {1, 0, 1}},
        {"1.0.1-beta+7", {1, 0, 1, 0, 7}, {1, 0, 1}},
        {"1.2", {1, 2}, {1, 2, 0}},
        {"", {0}, {0, 0, 0}},
        {"beta", {0}, {0, 0, 0}},
        {" 1.0.1", {0, 0, 1}, {0, 0, 1}},
        {"1..3", {1, 0, 3}, {1, 0, 3}},
        {"+1.2", {0, 1, 2}, {0, 1, 2}},
        {"1.2.", {1, 2, 0}, {1, 2, 0}},
        {"007.08.9x", {7, 8, 0}, {7, 8, 0}},
        {"18446744073709551615.1", {18446744073709551615ull, 1}, {18446744073709551615ull, 1, 0}},
        {"18446744073709551616.1", {0, 1}, {0, 1, 0}},
        {"-1.2.3", {0, 1, 2, 3}, {0, 1, 2}},
        {"١.٢.٣", {0, 0, 0}, {0, 0, 0}},  // digits of another script are not decimal digits here
    };
    for (const auto& c : cases) {
        VersionFields fields{c.text};
        std::vector<std::uint64_t> got;
        while (auto f = next_version_field(fields)) got.push_back(*f);
        EXPECT_EQ(got, c.fields) << c.text;
        // Once exhausted, the reader keeps returning nothing instead of starting over.
        EXPECT_FALSE(next_version_field(fields).has_value()) << c.text;
        EXPECT_EQ(parse_version(c.text), c.parsed) << c.text;
    }
}

TEST_F(PlanTest, ModeComparesTheInstalledVersionWithOurs) {
    const struct {
        std::optional<std::string> version;
        PlanMode mode;
    } cases[] = {
        {"1.0.0", PlanMode::update},     {"1.0.1", PlanMode::reinstall}, {"1.0.1-beta", PlanMode::reinstall},
        {"1.2", PlanMode::downgrade},    {"", PlanMode::update},         {"beta", PlanMode::update},
        {" 1.0.1", PlanMode::update},    {std::nullopt, PlanMode::update}, {"0.9.99", PlanMode::update},
        {"1.0.2", PlanMode::downgrade},  {"2", PlanMode::downgrade},     {"1.0.1.9", PlanMode::reinstall},
    };
    for (const auto& c : cases) {
        clear_registration();
        const std::string folder = register_install("Zarvo", c.version);
        const BootPlan plan = boot_plan(m_ctx);
        const std::string what = c.version.value_or("<absent>");
        EXPECT_EQ(plan_mode_name(plan.mode), plan_mode_name(c.mode)) << what;
        // Whatever the mode, the plan points at the registered folder, locks it, and keeps the
        // stored version text in existing.
        EXPECT_EQ(plan.dir, folder) << what;
        EXPECT_TRUE(plan.dir_locked) << what;
        EXPECT_EQ(plan.existing, (ExistingInstall{folder, c.version, false})) << what;
    }
}

// The registered folder exists but holds no program, so detection finds nothing. The Run entry
// pointing into it must not affect the plan.
TEST_F(PlanTest, FreshPlanProposesTheDefaultFolder) {
    // A registered folder that no longer holds the program counts as nothing installed.
    set(reg_keys::kUninstall, "InstallLocation", RegValue::string(dir("Gone")));
    set(reg_keys::kRun, kRunValueName, RegValue::string(quote_command(os::join(dir("Gone"), "Zarvo.exe"))));
    const BootPlan plan = boot_plan(m_ctx);
    // A fresh plan gets the default folder under local app data and no existing install.
    EXPECT_EQ(plan, (BootPlan{os::join(m_ctx.local_app_data, "Programs\\Zarvo"), std::nullopt, false, true, false,
                              PlanMode::fresh}));
    EXPECT_EQ(plan_mode_name(plan.mode), "fresh");
}

// The desktop box starts checked only when the desktop shortcut exists and targets the installed
// program. A shortcut to a Zarvo.exe in another folder does not count.
TEST_F(PlanTest, DesktopDefaultFollowsTheExistingShortcut) {
    const std::string folder = register_install("Zarvo", "1.0.1");
    const std::string link = shortcut_path(m_ctx.desktop_dir);
    const std::string other = os::join(dir("Other"), "Zarvo.exe");
    write_file(other, "MZ");
    const struct {
        const char* what;
        std::optional<std::string> target;
        bool desktop;
    } cases[] = {
        {"no shortcut", std::nullopt, false},
        {"ours", os::join(folder, "Zarvo.exe"), true},
        {"another program", other, false},
    };
    for (const auto& c : cases) {
        // Clears the previous case's link; the failure when no link exists is ignored.
        static_cast<void>(os::remove_file(link));
        // A link that could not be written is reported, and the case is skipped rather than
        // checked against a stale state.
        if (c.target && !os::write_shortcut(link, *c.target, folder, kAppUserModelId)) {
            ADD_FAILURE() << c.what << ": the link was not written";
            continue;
        }
        EXPECT_EQ(boot_plan(m_ctx).desktop, c.desktop) << c.what;
    }
}

// Autostart needs a Run entry naming the installed program. A StartupApproved value then turns it
// off only when it is binary, at least eight bytes long, and has a nonzero byte among its last
// eight. Shorter, string and dword values leave it on. With no Run entry it is off whatever
// StartupApproved holds.
TEST_F(PlanTest, AutostartDefaultFollowsRunAndStartupApproved) {
    const std::string folder = register_install("Zarvo Folder", "1.0.0");
    const std::string exe = os::join(folder, "Zarvo.exe");
    using Bytes = std::vector<std::uint8_t>;
    // Both values are twelve bytes long with the same first byte; they differ only in the last
    // byte, which falls within the last eight.
    const Bytes twelve_zero_tail{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes twelve_stamped{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const struct {
        const char* what;
        std::optional<std::string> run;
        std::optional<RegValue> approved;
        bool autostart;
    } cases[] = {
        {"no entry", std::nullopt, std::nullopt, false},
        {"our entry", quote_command(exe), std::nullopt, true},
        {"another program", quote_command(os::join(dir("Other"), "Zarvo.exe")), std::nullopt, false},
        {"enabled", quote_command(exe), RegValue::binary(enabled_startup_value()), true},
        {"last eight bytes zero", quote_command(exe), RegValue::binary(twelve_zero_tail), true},
        {"disabled", quote_command(exe), RegValue::binary(twelve_stamped), false},
        {"stamp in the first of the last eight", quote_command(exe),
         RegValue::binary({0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}), false},
        {"exactly eight bytes", quote_command(exe), RegValue::binary({0, 0, 0, 0, 0, 0, 0, 1}), false},
        {"shorter than eight", quote_command(exe), RegValue::binary({3, 1, 1, 1, 1, 1, 1}), true},
        {"a string", quote_command(exe), RegValue::string("disabled"), true},
        {"a number", quote_command(exe), RegValue::dword(3), true},
        {"disabled but no entry", std::nullopt, RegValue::binary(twelve_stamped), false},
    };
    for (const auto& c : cases) {
        unset(reg_keys::kRun, kRunValueName);
        unset(reg_keys::kStartupApproved, kRunValueName);
        // Both values were deleted above, so each case sees only the entries it lists.
        if (c.run) set(reg_keys::kRun, kRunValueName, RegValue::string(*c.run));
        if (c.approved) set(reg_keys::kStartupApproved, kRunValueName, *c.approved);
        EXPECT_EQ(boot_plan(m_ctx).autostart, c.autostart) << c.what;
    }
}

TEST_F(PlanTest, SpaceNeededAddsTheSetupAndTheMargin) {
    const InstallSource src = source();
    // The need is the payload size, plus the setup file's 1000 bytes, plus a fixed 16'777'216.
    EXPECT_EQ(space_needed(src), kDataSize + 1000 + 16'777'216);
    InstallSource missing = src;
    missing.setup_exe = os::join(home(), "no such setup.exe");
    // A setup file that cannot be found adds nothing instead of failing.
    EXPECT_EQ(space_needed(missing), kDataSize + 16'777'216);
    missing.payload.data_size = std::numeric_limits<std::uint64_t>::max() - 5;
    // Adding the margin to max - 5 would wrap around, so the sum saturates at the largest value
    // instead.
    EXPECT_EQ(space_needed(missing), std::numeric_limits<std::uint64_t>::max());
}

// Refused text comes back exactly as typed, blanks included. ok, writable and enough_space are
// false, no free space is read, and the need is still filled in. Relative text, empty text, a
// drive root, a UNC share and a folder under programs_dir are each refused with their own problem.
TEST_F(PlanTest, RefusedFolderIsReturnedAsTyped) {
    const InstallSource src = source();
    const struct {
        std::string text;
        PathProblem problem;
    } cases[] = {
        {"  relative\\Zarvo ", PathProblem::notAbsolute},
        {"", PathProblem::empty},
        {"C:\\", PathProblem::driveRoot},
        {"\\\\server\\share\\Zarvo", PathProblem::network},
        {os::join(m_ctx.programs_dir, "Zarvo"), PathProblem::systemFolder},
    };
    for (const auto& c : cases) {
        const DirCheck check = check_dir(m_ctx, src, c.text);
        EXPECT_EQ(check, (DirCheck{false, c.text, c.problem, false, std::nullopt, space_needed(src), false, false}))
            << c.text;
    }
    // Backslashes in the path are doubled in the JSON, and the absent free space is written as
    // null.
    std::string json = "{\"ok\":false,\"dir\":\"  relative\\\\Zarvo \",\"problem\":\"notAbsolute\",\"writable\":false,"
                       "\"freeBytes\":null,\"needBytes\":" +
                       std::to_string(space_needed(src)) + ",\"enoughSpace\":false,\"replacesForeignExe\":false}";
    EXPECT_EQ(serialize_dir_check(check_dir(m_ctx, src, cases[0].text)), json);
}

TEST_F(PlanTest, NewFolderIsProbedInItsNearestExistingAncestor) {
    const InstallSource src = source();
    const std::string parent = dir("Программы");
    const test::Snapshot before = snapshot_tree(home());
    // Leading and trailing blanks, a forward slash, and doubled trailing backslashes: the checked
    // folder comes back trimmed, with backslashes only and no trailing separator.
    const std::string typed = " " + os::join(parent, "Zarvo/Новая папка") + "\\\\ ";
    const DirCheck check = check_dir(m_ctx, src, typed);
    // Neither Zarvo nor Новая папка exists, so the write probe has to go to Программы, the nearest
    // folder that does.
    EXPECT_EQ(check.dir, os::join(parent, "Zarvo\\Новая папка"));
    EXPECT_EQ(check.problem, std::nullopt);
    EXPECT_TRUE(check.writable);
    ASSERT_TRUE(check.free_bytes.has_value());
    EXPECT_EQ(check.need_bytes, space_needed(src));
    EXPECT_EQ(check.enough_space, *check.free_bytes >= check.need_bytes);
    // With no problem and a writable folder, only the space decides ok.
    EXPECT_EQ(check.ok, check.enough_space);
    EXPECT_FALSE(check.replaces_foreign_exe);
    // The probe went again and nothing was created on the way.
    EXPECT_EQ(test::diff(before, snapshot_tree(home())), "");
}

TEST_F(PlanTest, ProbeThatCannotBeCreatedMeansNotWritable) {
    // Runs only where os::fault can inject errors.
    if (!os::fault::available()) GTEST_SKIP() << "fault injection is a twin feature";
    const InstallSource src = source();
    const std::string folder = dir("Zarvo");
    const test::Snapshot before = snapshot_tree(home());
    // Fails the probe's creation with access denied. It is disarmed right after the check so later
    // file calls in the test work normally.
    os::fault::arm(1, win32_error::access_denied);
    const DirCheck check = check_dir(m_ctx, src, folder);
    os::fault::disarm();
    EXPECT_FALSE(check.writable);
    EXPECT_FALSE(check.ok);
    // The folder exists, so its free space is still read even though it is not writable.
    EXPECT_TRUE(check.free_bytes.has_value());
    EXPECT_EQ(test::diff(before, snapshot_tree(home())), "");
}

TEST_F(PlanTest, FolderOnAMissingDriveIsNotWritable) {
    std::string missing;
    // Takes the first letter from Q to Y with no root, so the folder's drive is missing on this
    // machine.
    for (char letter : std::string_view("QRSTUVWXY")) {
        const std::string root = std::string(1, letter) + ":\\";
        if (!os::path_exists(root)) {
            missing = root + "Games\\Zarvo";
            break;
        }
    }
    ASSERT_FALSE(missing.empty()) << "every drive letter from Q to Y exists";
    const InstallSource src = source();
    const DirCheck check = check_dir(m_ctx, src, missing);
    // No path problem, not writable and no free space, yet enough_space is true: unknown free
    // space is not treated as too little. ok stays false because the folder is not writable.
    EXPECT_EQ(check, (DirCheck{false, missing, std::nullopt, false, std::nullopt, space_needed(src), true, false}));
    // substr(0, 2) is the drive letter and colon; the backslashes after it are doubled in the
    // JSON.
    EXPECT_EQ(serialize_dir_check(check), "{\"ok\":false,\"dir\":\"" + missing.substr(0, 2) + "\\\\Games\\\\Zarvo\"," +
                                              "\"problem\":null,\"writable\":false,\"freeBytes\":null,\"needBytes\":" +
                                              std::to_string(space_needed(src)) +
                                              ",\"enoughSpace\":true,\"replacesForeignExe\":false}");
}

// A Zarvo.exe file in a folder other than the registered install is reported as foreign. The
// install itself is not, however it is spelled: with a trailing backslash or in another letter
// case. A folder named Zarvo.exe is not a program.
TEST_F(PlanTest, ForeignProgramIsReportedOnlyOutsideTheExistingInstall) {
    const InstallSource src = source();
    const std::string installed = register_install("Installed", "1.0.1");
    const std::string foreign = dir("Foreign");
    write_file(os::join(foreign, "Zarvo.exe"), "MZ someone else's");
    const std::string exe_folder = dir("Folder named like the program");
    dir("Folder named like the program\\Zarvo.exe");
    const struct {
        std::string text;
        bool replaces;
    } cases[] = {
        {installed, false},
        {installed + "\\", false},
        {home() + "\\INSTALLED", false},  // another letter case is the same folder
        {foreign, true},
        {exe_folder, false},
        {dir("Empty"), false},
    };
    for (const auto& c : cases) {
        const DirCheck check = check_dir(m_ctx, src, c.text);
        EXPECT_EQ(check.replaces_foreign_exe, c.replaces) << c.text;
        EXPECT_TRUE(check.writable) << c.text;
        // A foreign program does not stop the install by itself.
        EXPECT_EQ(check.ok, check.enough_space) << c.text;
    }
    // Without any registered install, the program in a folder is foreign wherever it lies.
    clear_registration();
    // With the registration cleared, the same installed folder's program now counts as foreign.
    EXPECT_TRUE(check_dir(m_ctx, src, installed).replaces_foreign_exe);
}

TEST_F(PlanTest, FreeSpaceEqualToTheNeedIsEnough) {
    const std::string folder = dir("Zarvo");
    InstallSource src = source();
    // The setup file size plus the margin; whatever is set as data size, need_bytes = data size +
    // overhead.
    const std::uint64_t overhead = space_needed(src) - kDataSize;
    // Other programs may change the free space between two reads; only a run in which
    // it held still says anything, and one of a few does.
    for (const std::uint64_t over : {0ull, 1ull}) {
        bool measured = false;
        for (int attempt = 0; attempt < 50 && !measured; ++attempt) {
            const std::optional<std::uint64_t> free = free_space(folder);
            ASSERT_TRUE(free.has_value());
            // Guarantees the data size computed on the next line is positive and does not wrap
            // below zero.
            ASSERT_GT(*free + over, overhead);
            // Sets need_bytes to exactly free + over: equal to the free space on the first pass,
            // one byte over on the second.
            src.payload.data_size = *free + over - overhead;
            const DirCheck check = check_dir(m_ctx, src, folder);
            // Free space read by check_dir differs from the one just measured, so the expected
            // need no longer lines up with it; the attempt is retried.
            if (check.free_bytes != free) continue;
            measured = true;
            EXPECT_EQ(check.need_bytes, *free + over);
            // Equal free space and need is enough; one byte more of need is not.
            EXPECT_EQ(check.enough_space, over == 0) << "need exceeds free by " << over;
            EXPECT_EQ(check.ok, over == 0);
        }
        EXPECT_TRUE(measured) << "the free space never held still";
    }
}

// Fields come in a fixed order, and absent values are written as null. Backslashes, quotes and
// tabs are escaped, while Cyrillic text is kept as it is. The 64-bit maximum is written in full.
// ok is written as given, not recomputed: the third case has writable and enough_space true, yet
// writes false.
TEST(SerializeDirCheck, WritesCompactJsonInFieldOrder) {
    const struct {
        DirCheck check;
        std::string json;
    } cases[] = {
        {{true, "C:\\Games\\Zarvo", std::nullopt, true, 123456789, 49240064, true, false},
         R"({"ok":true,"dir":"C:\\Games\\Zarvo","problem":null,"writable":true,"freeBytes":123456789,)"
         R"("needBytes":49240064,"enoughSpace":true,"replacesForeignExe":false})"},
        {{false, "C:\\", PathProblem::driveRoot, false, std::nullopt, 0, false, false},
         R"({"ok":false,"dir":"C:\\","problem":"driveRoot","writable":false,"freeBytes":null,)"
         R"("needBytes":0,"enoughSpace":false,"replacesForeignExe":false})"},
        {{false, "C:\\Игры \"Zarvo\"\t", std::nullopt, true, 18446744073709551615ull, 18446744073709551615ull, true,
          true},
         "{\"ok\":false,\"dir\":\"C:\\\\Игры \\\"Zarvo\\\"\\t\",\"problem\":null,\"writable\":true,"
         "\"freeBytes\":18446744073709551615,\"needBytes\":18446744073709551615,\"enoughSpace\":true,"
         "\"replacesForeignExe\":true}"},
        {{false, "x", PathProblem::insideData, false, std::nullopt, 1, false, false},
         R"({"ok":false,"dir":"x","problem":"insideData","writable":false,"freeBytes":null,)"
         R"("needBytes":1,"enoughSpace":false,"replacesForeignExe":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(serialize_dir_check(c.check), c.json);
}

}  // namespace
}  // namespace zarvo

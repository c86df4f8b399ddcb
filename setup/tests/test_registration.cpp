/*
 * Checks the registration step of setup: how the autostart command is quoted and recognised, and
 * what write_registration leaves in the registry backend that the test machine provides. Free
 * tests cover quote_command, run_entry_matches, stored_command_matches and enabled_startup_value
 * directly. The fixture takes a context and a registry from TestMachine in SetUp. Its tests build
 * an InstallJournal over a staging path, write through the helper, and then compare the journal's
 * recorded entries with the values read back. Tests that write more than once commit a journal
 * before the next one starts, and the fault test arms its counter just before the write and
 * disarms it right after.
 */
#include "engine/registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "os/fault.hpp"
#include "os/fs.hpp"
#include "support/test_machine.hpp"

namespace zarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Only an ASCII space (0x20) triggers quoting. Cyrillic bytes above 0x7F and a no-break space
// leave the path bare, with " --autostart" still appended.
TEST(QuoteCommand, QuotesOnlyForAnAsciiSpace) {
    EXPECT_EQ(quote_command("C:\\Program Files\\Zarvo\\Zarvo.exe"), "\"C:\\Program Files\\Zarvo\\Zarvo.exe\" --autostart");
    EXPECT_EQ(quote_command("C:\\Игры\\Zarvo.exe"), "C:\\Игры\\Zarvo.exe --autostart");
    // A no-break space is not the space that splits a command line.
    EXPECT_EQ(quote_command("C:\\A\u00A0B\\Zarvo.exe"), "C:\\A\u00A0B\\Zarvo.exe --autostart");
}

// The quoted form matches whatever arguments follow, ignoring letter case, slash direction and
// surrounding whitespace, and an unclosed quote takes the rest as the path. The bare form matches
// only with no argument or exactly "--autostart", case-sensitive. Empty or blank commands never
// match.
TEST(RunEntryMatches, RecognisesThisExecutableInEveryStoredForm) {
    const std::string exe = "C:\\Games\\Zarvo Игра\\Zarvo.exe";
    struct Case {
        std::string command;
        bool matches;
    };
    const Case cases[] = {
        {quote_command(exe), true},
        {"\"" + exe + "\"", true},
        {"\"" + exe + "\" --minimized --whatever", true},
        {"  \"c:/games/zarvo игра/zarvo.exe\" --autostart \t", true},
        {"\"" + exe, true},  // no closing quote: the rest is the path
        {"C:\\Tools\\Zarvo.exe --autostart", true},
        {"C:\\Tools\\Zarvo.exe", true},
        {"C:\\Tools\\Zarvo.exe  --autostart  ", true},
        {"C:\\Tools\\Zarvo.exe --minimized", false},
        {"C:\\Tools\\Zarvo.exe --AUTOSTART", false},
        {"\"C:\\Other\\Zarvo.exe\" --autostart", false},
        {"", false},
        {" \t ", false},
    };
    for (const auto& c : cases) {
        // Commands naming "Tools" are checked against the bare Tools path and all others against
        // exe, so the "Other" case is a different folder compared with exe.
        const std::string target = c.command.find("Tools") != std::string::npos ? "C:\\Tools\\Zarvo.exe" : exe;
        EXPECT_EQ(run_entry_matches(c.command, target), c.matches) << c.command;
    }
    // A stored value that is absent never matches.
    EXPECT_FALSE(stored_command_matches(std::nullopt, exe));
    EXPECT_TRUE(stored_command_matches(quote_command(exe), exe));
}

TEST(EnabledStartupValue, IsTwelveBytesStartingWithTwo) {
    EXPECT_EQ(enabled_startup_value(), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

class RegistrationTest : public test::TestMachine {
protected:
    // The base SetUp runs first so that context() and registry() are ready to be copied.
    void SetUp() override {
        TestMachine::SetUp();
        m_ctx = context();
        m_reg = registry();
    }
    // Every write uses version "1.0.1"; size defaults to 5000 bytes unless a test passes its own.
    IoResult<> write(InstallJournal& journal, std::string_view folder, bool autostart, std::uint64_t size = 5000) {
        return write_registration(*m_reg, journal, folder, "1.0.1", size, autostart);
    }
    // A failed read fails the test and then returns nullopt, so an absent value and a read error
    // compare alike; the EXPECT is what tells them apart.
    std::optional<RegValue> value(std::string_view key, std::string_view name) {
        auto v = m_reg->read_value(key, name);
        EXPECT_TRUE(v.has_value()) << key << " " << name;
        return v.value_or(std::nullopt);
    }
    std::string staging() { return os::join(home(), ".zarvo-setup.tmp-1"); }

    SetupContext m_ctx;
    std::shared_ptr<RegistryBackend> m_reg;
};

// The journal must list the value writes in exactly the order of the layout table, and each value
// must read back equal.
TEST_F(RegistrationTest, WritesTheWholeLayoutInOrder) {
    const std::string dir = "C:\\Users\\user\\AppData\\Local\\Programs\\Zarvo Игра";
    InstallJournal journal(staging(), m_ctx);
    // The size 32462848 + 2047 gives EstimatedSize 31703: 32462848 / 1024 is exactly 31702, and
    // the extra 2047 bytes add one more whole KiB, the rest being dropped.
    ASSERT_TRUE(write(journal, dir, true, 32462848 + 2047).has_value());

    const std::string exe = dir + "\\Zarvo.exe";
    const std::string uninstaller = "\"" + dir + "\\uninstall.exe\"";
    struct Expected {
        std::string_view key;
        std::string_view name;
        RegValue value;
    };
    const Expected layout[] = {
        {reg_keys::kUninstall, "MainBinaryName", RegValue::string("Zarvo.exe")},
        {reg_keys::kUninstall, "DisplayName", RegValue::string("Zarvo")},
        {reg_keys::kUninstall, "DisplayIcon", RegValue::string("\"" + exe + "\"")},
        {reg_keys::kUninstall, "DisplayVersion", RegValue::string("1.0.1")},
        {reg_keys::kUninstall, "Publisher", RegValue::string("Zarvo")},
        {reg_keys::kUninstall, "InstallLocation", RegValue::string("\"" + dir + "\"")},
        {reg_keys::kUninstall, "UninstallString", RegValue::string(uninstaller + " --uninstall")},
        {reg_keys::kUninstall, "QuietUninstallString", RegValue::string(uninstaller + " --uninstall /S")},
        {reg_keys::kUninstall, "NoModify", RegValue::dword(1)},
        {reg_keys::kUninstall, "NoRepair", RegValue::dword(1)},
        {reg_keys::kUninstall, "EstimatedSize", RegValue::dword((32462848 + 2047) / 1024)},
        {reg_keys::kInstallDir, "", RegValue::string(dir)},
        {reg_keys::kProtocol, "", RegValue::string("URL:app.zarvo.desktop protocol")},
        {reg_keys::kProtocol, "URL Protocol", RegValue::string("")},
        {reg_keys::kProtocolIcon, "", RegValue::string(exe + ",0")},
        {reg_keys::kProtocolCommand, "", RegValue::string("\"" + exe + "\" \"%1\"")},
        {reg_keys::kRun, "Zarvo", RegValue::string("\"" + exe + "\" --autostart")},
    };
    // Only RegistryValue entries are kept, in journal order, so written[k] checks the write order
    // as well as the set of writes.
    std::vector<std::string> written;
    for (const auto& e : journal.entries())
        if (auto* v = std::get_if<JournalEntry::RegistryValue>(&e.v)) written.push_back(v->key + "|" + v->name);
    ASSERT_EQ(written.size(), std::size(layout));
    for (std::size_t k = 0; k < std::size(layout); ++k) {
        EXPECT_EQ(written[k], std::string(layout[k].key) + "|" + std::string(layout[k].name));
        EXPECT_EQ(value(layout[k].key, layout[k].name), layout[k].value) << layout[k].key << " " << layout[k].name;
    }
    // The protocol's intermediate keys come into being as parents, recorded as created.
    for (auto key : {reg_keys::kProtocolShell, reg_keys::kProtocolOpen}) {
        // Shell and Open are never given values, yet the journal must record each as a created
        // key.
        EXPECT_NE(std::ranges::find(journal.entries(), JournalEntry{JournalEntry::RegistryKeyCreated{std::string(key)}}),
                  journal.entries().end())
            << key;
    }
    // No StartupApproved\Run key: nothing written there, the key not created.
    EXPECT_FALSE(m_reg->key_exists(reg_keys::kStartupApproved));
}

// The cases show rounding down and the cap. 2047 bytes gives 1 KiB. (2^42 - 1) / 1024 rounds down
// to 2^32 - 1, which still fits. 2^42 / 1024 is 2^32, one past the 32-bit range, so it and
// UINT64_MAX are clamped to 0xFFFFFFFF.
TEST_F(RegistrationTest, EstimatedSizeIsKibibytesCappedAt32Bits) {
    struct Case {
        std::uint64_t size;
        std::uint32_t kib;
    };
    const Case cases[] = {{0, 0},
                          {2047, 1},
                          {(std::uint64_t{1} << 42) - 1, 0xFFFFFFFFu},
                          {std::uint64_t{1} << 42, 0xFFFFFFFFu},
                          {UINT64_MAX, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        InstallJournal journal(staging(), m_ctx);
        // ADD_FAILURE plus continue lets the remaining sizes still run after one write fails.
        if (!write(journal, "C:\\Zarvo", false, c.size)) {
            ADD_FAILURE() << c.size << ": not written";
            continue;
        }
        EXPECT_EQ(value(reg_keys::kUninstall, "EstimatedSize"), RegValue::dword(c.kib)) << c.size;
    }
}

TEST_F(RegistrationTest, ReinstallWithTheSameChoicesWritesNothing) {
    for (bool autostart : {true, false}) {
        SCOPED_TRACE(autostart ? "autostart on" : "autostart off");
        [&] {  // a failed ASSERT ends this case only
            // An unrelated value makes the StartupApproved key exist before either write, for both
            // autostart choices.
            ASSERT_TRUE(m_reg->set_value(reg_keys::kStartupApproved, "Other", RegValue::binary({3})).has_value());
            {
                InstallJournal first(staging(), m_ctx);
                ASSERT_TRUE(write(first, "C:\\Games\\Zarvo", autostart).has_value());
                // The first journal is committed before it goes out of scope at the closing brace,
                // so the second one starts from what the first wrote.
                first.commit();
            }
            InstallJournal again(staging(), m_ctx);
            ASSERT_TRUE(write(again, "C:\\Games\\Zarvo", autostart).has_value());
            // With the same folder and choice, the second write must record no entry at all.
            EXPECT_TRUE(again.entries().empty());
        }();
    }
}

// Turning autostart on writes this exe's command and, only when the approval key already exists,
// replaces its Zarvo value with the enabled value. Turning it off deletes the Run entry and its
// approval only when the entry names this exe; another folder's entry keeps both.
TEST_F(RegistrationTest, AutostartOnAndOff) {
    const std::string spaced = "C:\\Program Files\\Zarvo";
    const std::string plain = "C:\\Games\\Zarvo";
    const std::string other_exe = "C:\\Elsewhere\\Zarvo.exe";
    // Any 12 bytes that differ from enabled_startup_value serve as the prior approval value.
    const Bytes disabled = {3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    struct Case {
        std::string_view name;
        std::string dir;
        bool autostart;
        std::optional<std::string> run_before;  // the stored Run value, if any
        bool approved_key;                       // StartupApproved\Run exists with "Zarvo" disabled
        std::optional<RegValue> run_after;
        std::optional<RegValue> approved_after;
    };
    const Case cases[] = {
        {"on, folder with a space", spaced, true, std::nullopt, false,
         RegValue::string("\"" + spaced + "\\Zarvo.exe\" --autostart"), std::nullopt},
        {"on, plain folder, approval replaced", plain, true, other_exe + " --autostart", true,
         RegValue::string(plain + "\\Zarvo.exe --autostart"), RegValue::binary(enabled_startup_value())},
        {"off, another folder's entry stays", plain, false, other_exe + " --autostart", true,
         RegValue::string(other_exe + " --autostart"), RegValue::binary(disabled)},
        {"off, this exe quoted with arguments", plain, false, "\"" + plain + "\\Zarvo.exe\" --x", true, std::nullopt,
         std::nullopt},
        {"off, this exe bare", spaced, false, spaced + "\\Zarvo.exe", true, std::nullopt, std::nullopt},
        {"off, nothing stored", plain, false, std::nullopt, true, std::nullopt, RegValue::binary(disabled)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {  // a failed ASSERT ends this case only
            // Each case first clears both Zarvo values and drops the approval key if it is empty,
            // so only run_before and approved_key decide the starting state.
            ASSERT_TRUE(m_reg->delete_value(reg_keys::kRun, "Zarvo").has_value());
            ASSERT_TRUE(m_reg->delete_value(reg_keys::kStartupApproved, "Zarvo").has_value());
            (void)m_reg->delete_key_if_empty(reg_keys::kStartupApproved);
            if (c.run_before) ASSERT_TRUE(m_reg->set_value(reg_keys::kRun, "Zarvo", RegValue::string(*c.run_before)));
            if (c.approved_key)
                ASSERT_TRUE(m_reg->set_value(reg_keys::kStartupApproved, "Zarvo", RegValue::binary(disabled)));

            InstallJournal journal(staging(), m_ctx);
            ASSERT_TRUE(write(journal, c.dir, c.autostart).has_value());
            EXPECT_EQ(value(reg_keys::kRun, "Zarvo"), c.run_after);
            EXPECT_EQ(value(reg_keys::kStartupApproved, "Zarvo"), c.approved_after);
            // In every case the approval key exists afterwards exactly when it existed before: the
            // write neither creates nor removes it.
            EXPECT_EQ(m_reg->key_exists(reg_keys::kStartupApproved), c.approved_key);
            journal.commit();
        }();
    }
}

TEST_F(RegistrationTest, FirstFailingWriteEndsTheRoutine) {
    if (!os::fault::available()) GTEST_SKIP() << "fault injection is a twin feature";
    InstallJournal journal(staging(), m_ctx);
    // Resetting first makes the count start at this write and not at the fixture's setup.
    os::fault::reset_count();
    // The third value write fails. MainBinaryName and DisplayName stay written, DisplayIcon is
    // missing, and nothing later in the layout is reached.
    os::fault::arm(3, win32_error::access_denied);  // the third value written
    auto r = write(journal, "C:\\Zarvo", true);
    os::fault::disarm();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(value(reg_keys::kUninstall, "DisplayName"), RegValue::string("Zarvo"));
    EXPECT_EQ(value(reg_keys::kUninstall, "DisplayIcon"), std::nullopt);
    EXPECT_FALSE(m_reg->key_exists(reg_keys::kProtocol));
    EXPECT_EQ(value(reg_keys::kRun, "Zarvo"), std::nullopt);
}

TEST_F(RegistrationTest, RemoveEmptyKeysKeepsKeysThatStillHoldSomething) {
    {
        InstallJournal journal(staging(), m_ctx);
        ASSERT_TRUE(write(journal, "C:\\Zarvo", true).has_value());
        journal.commit();
    }
    // These keys lose all their values. kProtocolCommand keeps its value, and Shell and Open hold
    // only subkeys.
    for (auto key : {reg_keys::kUninstall, reg_keys::kProtocol, reg_keys::kProtocolIcon, reg_keys::kInstallDir,
                     reg_keys::kRun})
        for (const auto& name : m_reg->value_names(key).value_or(std::vector<std::string>{}))
            ASSERT_TRUE(m_reg->delete_value(key, name).has_value());

    // After cleanup, the Protocol chain stays because Command still holds a value and each parent
    // holds a subkey. Icon, Uninstall and InstallDir, now empty, are removed. kRun must remain
    // even though it was emptied, and kSettings must not exist.
    remove_empty_registry_keys(*m_reg);

    struct Case {
        std::string_view key;
        bool stays;
    };
    const Case cases[] = {
        {reg_keys::kProtocolCommand, true}, {reg_keys::kProtocolOpen, true}, {reg_keys::kProtocolShell, true},
        {reg_keys::kProtocol, true},        {reg_keys::kProtocolIcon, false}, {reg_keys::kUninstall, false},
        {reg_keys::kInstallDir, false},     {reg_keys::kSettings, false},     {reg_keys::kRun, true},
    };
    for (const auto& c : cases) EXPECT_EQ(m_reg->key_exists(c.key), c.stays) << c.key;
}

}  // namespace
}  // namespace zarvo

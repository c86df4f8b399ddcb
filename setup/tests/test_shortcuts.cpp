// The program's shell links: written inside the install journal, recognised by their
// target, and never written over something that is not ours.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/context.hpp"
#include "engine/journal.hpp"
#include "engine/shortcuts.hpp"
#include "os/env.hpp"
#include "os/fault.hpp"
#include "os/fs.hpp"
#include "os/registry.hpp"
#include "os/shortcut.hpp"
#include "support/host.hpp"
#include "support/test_machine.hpp"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>

#include "os/win32/com.hpp"
#endif

namespace zarvo {
namespace {

using Entry = JournalEntry;

// Wine keeps no application user-model id in a link.
bool platform_keeps_app_id() { return !test::running_under_wine(); }

// A machine of its own for each test, with the program installed in it, another program
// beside it and an empty programs folder. The install folder's name has letters beyond
// the ANSI code page, one of them outside the Basic Multilingual Plane: Wine's GetPath
// gives such a target back with question marks, and the program's links must still be
// known for its own there.
class ShortcutsTest : public test::TestMachine {
protected:
    void SetUp() override {
        TestMachine::SetUp();
        m_ctx = context();
        m_install = dir("Программы 🎮\\Zarvo");
        m_exe = os::join(m_install, "Zarvo.exe");
        m_other_exe = os::join(dir("Other"), "Other.exe");
        write_file(m_exe, "MZ");
        write_file(m_other_exe, "MZ");
        m_programs = dir("Programs");
        m_link = shortcut_path(m_programs);
    }

    std::string path(std::string_view name) const { return os::join(home(), name); }
    std::string staging() const { return os::join(m_install, ".zarvo-setup.tmp-1"); }

    // Checks every property of a link written by create_shortcut.
    void expect_program_link(const std::string& link) const {
        auto info = os::read_shortcut(link);
        ASSERT_TRUE(info) << link;
        EXPECT_EQ(info->target, m_exe);
        EXPECT_EQ(info->arguments, "");
        EXPECT_EQ(info->workdir, m_install);
        EXPECT_EQ(info->icon, m_exe);
        EXPECT_EQ(info->icon_index, 0);
        if (platform_keeps_app_id()) {
            EXPECT_EQ(info->app_user_model_id, "app.zarvo.desktop");
        }
    }

    SetupContext m_ctx;
    std::string m_install, m_exe, m_other_exe, m_programs, m_link;
};

TEST(ShortcutPath, IsTheProductNameWithLinkExtensionInTheFolder) {
    EXPECT_EQ(shortcut_path("C:\\Users\\Анна\\Desktop"), "C:\\Users\\Анна\\Desktop\\Zarvo.lnk");
}

TEST_F(ShortcutsTest, NewLinkIsWrittenRecognisedAndRolledBack) {
    const test::Snapshot before = snapshot_tree(home());
    {
        InstallJournal journal(staging(), m_ctx);
        auto made = create_shortcut(journal, m_link, m_exe);
        ASSERT_TRUE(made) << made.error().text;
        EXPECT_TRUE(*made);
        EXPECT_EQ(journal.entries(), std::vector<Entry>{{Entry::FileCreated{m_link}}});
        expect_program_link(m_link);

        std::string upper = m_exe;
        for (char& c : upper) c = c >= 'a' && c <= 'z' ? c - 32 : c;
        EXPECT_TRUE(shortcut_points_to(m_link, upper));
        EXPECT_TRUE(shortcut_points_to(m_link, "\\\\?\\" + m_exe));
        EXPECT_FALSE(shortcut_points_to(m_link, m_other_exe));
    }
    EXPECT_EQ(diff(before, snapshot_tree(home())), "");
}

TEST_F(ShortcutsTest, LinkToTheSameProgramIsSetAsideAndWrittenAnew) {
    // An earlier install's link, the program spelled in another case, started elsewhere.
    std::string upper_exe = m_exe;
    for (char& c : upper_exe) c = c >= 'a' && c <= 'z' ? c - 32 : c;
    ASSERT_TRUE(os::write_shortcut(m_link, upper_exe, home(), "old.id"));
    const test::Snapshot before = snapshot_tree(home());
    {
        InstallJournal journal(staging(), m_ctx);
        ASSERT_TRUE(journal.create_dir_all(staging()));
        auto made = create_shortcut(journal, m_link, m_exe);
        ASSERT_TRUE(made) << made.error().text;
        EXPECT_TRUE(*made);
        const std::vector<Entry> expected{{Entry::DirCreated{staging()}},
                                          {Entry::FileReplaced{m_link, os::join(staging(), "backup-1")}},
                                          {Entry::FileCreated{m_link}}};
        EXPECT_EQ(journal.entries(), expected);
        expect_program_link(m_link);
    }
    EXPECT_EQ(diff(before, snapshot_tree(home())), "") << "rollback does not restore the earlier link";
}

TEST_F(ShortcutsTest, ForeignFileOfThatNameIsLeftAlone) {
    struct Case {
        const char* what;
        bool is_link;  // else a plain file with this content
        std::string content;
    };
    const Case cases[] = {
        {"link to another program", true, m_other_exe},
        {"plain file", false, "not a link\n"},
        {"empty file", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        [&] {  // a failed ASSERT ends this case only
            ASSERT_TRUE(c.is_link ? os::write_shortcut(m_link, c.content, home(), "x")
                                  : os::write_file(m_link, c.content));
            const test::Snapshot before = snapshot_tree(home());
            {
                InstallJournal journal(staging(), m_ctx);
                auto made = create_shortcut(journal, m_link, m_exe);
                ASSERT_TRUE(made) << made.error().text;
                EXPECT_FALSE(*made);
                EXPECT_TRUE(journal.entries().empty());
                EXPECT_FALSE(shortcut_points_to(m_link, m_exe));
            }
            EXPECT_EQ(diff(before, snapshot_tree(home())), "");
            ASSERT_TRUE(os::remove_file(m_link));
        }();
    }

    // A folder of that name is no link either.
    ASSERT_TRUE(os::create_dir(m_link));
    const test::Snapshot before = snapshot_tree(home());
    {
        InstallJournal journal(staging(), m_ctx);
        auto made = create_shortcut(journal, m_link, m_exe);
        ASSERT_TRUE(made) << made.error().text;
        EXPECT_FALSE(*made);
    }
    EXPECT_EQ(diff(before, snapshot_tree(home())), "");
}

TEST_F(ShortcutsTest, MissingProgramsFolderIsCreatedAndRecorded) {
    const std::string programs = path("Start Menu\\Programs");
    const std::string link = shortcut_path(programs);
    const test::Snapshot before = snapshot_tree(home());
    {
        InstallJournal journal(staging(), m_ctx);
        auto made = create_shortcut(journal, link, m_exe);
        ASSERT_TRUE(made) << made.error().text;
        EXPECT_TRUE(*made);
        const std::vector<Entry> expected{{Entry::DirCreated{path("Start Menu")}},
                                          {Entry::DirCreated{programs}},
                                          {Entry::FileCreated{link}}};
        EXPECT_EQ(journal.entries(), expected);
        expect_program_link(link);
    }
    EXPECT_EQ(diff(before, snapshot_tree(home())), "");
}

TEST_F(ShortcutsTest, FailedSaveIsReturnedAndRecordsNothing) {
    // The link's folder is a file: the folder check passes (something exists there) and
    // the save itself fails.
    const std::string not_a_folder = path("file.txt");
    write_file(not_a_folder, "x");
    const test::Snapshot before = snapshot_tree(home());
    {
        InstallJournal journal(staging(), m_ctx);
        auto made = create_shortcut(journal, shortcut_path(not_a_folder), m_exe);
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error().os_code.has_value());
        EXPECT_TRUE(journal.entries().empty());
    }
    EXPECT_EQ(diff(before, snapshot_tree(home())), "");

    // Where faults can be injected: the disk fills up as the link is written.
    if (!os::fault::available()) return;
    InstallJournal journal(staging(), m_ctx);
    os::fault::arm(1, win32_error::disk_full);
    auto made = create_shortcut(journal, m_link, m_exe);
    os::fault::disarm();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().os_code, win32_error::disk_full);
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_EQ(diff(before, snapshot_tree(home())), "");
}

TEST_F(ShortcutsTest, PointsToIsFalseForAnythingButALinkToTheProgram) {
    write_file(path("plain.lnk"), "plain");
    ASSERT_TRUE(os::write_shortcut(path("other.lnk"), m_other_exe, home(), "x"));
    ASSERT_TRUE(os::write_shortcut(path("good.lnk"), m_exe, home(), "x"));
    EXPECT_FALSE(shortcut_points_to(path("missing.lnk"), m_exe));
    EXPECT_FALSE(shortcut_points_to(path("plain.lnk"), m_exe));
    EXPECT_FALSE(shortcut_points_to(path("other.lnk"), m_exe));
    EXPECT_TRUE(shortcut_points_to(path("good.lnk"), m_exe));
}

#ifdef _WIN32
// Runs `body` on a new thread that has COM initialised in the given mode, or none.
template <class F>
void on_thread(std::optional<DWORD> apartment, F body) {
    std::thread t([&] {
        if (apartment) {
            ASSERT_EQ(CoInitializeEx(nullptr, *apartment), S_OK);
        }
        body();
        if (apartment) CoUninitialize();
    });
    t.join();
}

// Whether COM is still initialised on this thread: a further initialisation in the same
// mode answers S_FALSE then. The probe is balanced.
bool com_initialised(DWORD apartment) {
    HRESULT hr = CoInitializeEx(nullptr, apartment);
    if (SUCCEEDED(hr)) CoUninitialize();
    return hr == S_FALSE;
}

TEST_F(ShortcutsTest, ComIsBalancedOnFreshAndForeignApartmentThreads) {
    on_thread(std::nullopt, [&] {
        auto balance = os::win32::com_init_result();
        ASSERT_TRUE(balance);
        EXPECT_TRUE(*balance);
        CoUninitialize();

        InstallJournal journal(staging(), m_ctx);
        EXPECT_TRUE(create_shortcut(journal, m_link, m_exe).value_or(false));
        EXPECT_TRUE(shortcut_points_to(m_link, m_exe));
        EXPECT_FALSE(com_initialised(COINIT_APARTMENTTHREADED)) << "COM left initialised";
        journal.commit();
    });
    ASSERT_TRUE(os::remove_file(m_link));

    on_thread(COINIT_MULTITHREADED, [&] {
        auto balance = os::win32::com_init_result();
        ASSERT_TRUE(balance);
        EXPECT_FALSE(*balance);

        InstallJournal journal(staging(), m_ctx);
        EXPECT_TRUE(create_shortcut(journal, m_link, m_exe).value_or(false));
        EXPECT_TRUE(shortcut_points_to(m_link, m_exe));
        EXPECT_TRUE(com_initialised(COINIT_MULTITHREADED)) << "the thread's own COM was uninitialised";
        journal.commit();
    });
}

TEST(ComErrors, FailedCallCarriesItsHresultAndTheSystemsMessage) {
    EXPECT_TRUE(os::win32::check_hresult(S_OK));
    EXPECT_TRUE(os::win32::check_hresult(S_FALSE));
    auto failed = os::win32::check_hresult(E_ACCESSDENIED);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().os_code, static_cast<std::int32_t>(E_ACCESSDENIED));
    EXPECT_EQ(failed.error().text.rfind(os::system_message(static_cast<std::int32_t>(E_ACCESSDENIED)), 0), 0u)
        << failed.error().text;
}
#endif

}  // namespace
}  // namespace zarvo

/*
 * Exercises InstallJournal, which performs each change to folders, files and registry values
 * itself and records how to undo it as a JournalEntry. Entries are kept in the order made, backups
 * of replaced files go into the staging folder as numbered files, and commit() clears the entries
 * and deletes that folder. A journal destroyed without commit(), whether dropped or unwound by an
 * exception, rolls back every recorded change. Fault injection on the twin makes one numbered
 * mutating call fail, so rollback is checked after a failure at each step of a run and at each
 * step of the rollback itself. The file also covers move_file, which falls back to copy and delete
 * across volumes.
 */
#include "engine/journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "os/fault.hpp"
#include "os/fs.hpp"
#include "support/test_machine.hpp"

#ifndef _WIN32
#include <sys/stat.h>

#include <filesystem>

#include "os/posix/sim.hpp"
#endif

namespace zarvo {
namespace {

using Entry = JournalEntry;

constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zarvo";
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Every value of the given keys as text, names sorted, so that two states compare
// regardless of the order in which values were stored.
std::string registry_state(const RegistryBackend& reg, std::initializer_list<std::string_view> keys) {
    std::string out;
    for (auto key : keys) {
        out += std::string(key);
        if (!reg.key_exists(key)) {
            out += " (missing)\n";
            continue;
        }
        out += "\n";
        auto names = reg.value_names(key);
        EXPECT_TRUE(names.has_value()) << key;
        std::vector<std::string> sorted = names.value_or(std::vector<std::string>{});
        std::ranges::sort(sorted);
        for (const auto& name : sorted) {
            auto v = reg.read_value(key, name);
            out += "  [" + name + "] ";
            // A value whose read fails or yields nothing is printed as unreadable rather than
            // dropped, and a missing key is marked as missing, so either still shows up as a
            // difference between two states.
            if (!v || !*v) {
                out += "unreadable\n";
                continue;
            }
            std::visit(
                [&out](const auto& x) {
                    using T = std::decay_t<decltype(x)>;
                    // Binary values are printed as byte numbers each followed by a comma, e.g.
                    // bytes {1,0,0,0} give "1,0,0,0," while a dword 1 gives "dword 1", so a change
                    // of type shows even when the bytes are the same.
                    if constexpr (std::is_same_v<T, RegValue::String>) out += "sz " + x.text;
                    else if constexpr (std::is_same_v<T, RegValue::Dword>) out += "dword " + std::to_string(x.value);
                    else for (auto b : x.bytes) out += std::to_string(b) + ",";
                },
                (*v)->v);
            out += "\n";
        }
    }
    return out;
}

class JournalTest : public test::TestMachine {
protected:
    // The staging folder sits inside the install folder, and the folder name used for kept backups
    // in a later test carries the same 4242 suffix.
    void SetUp() override {
        TestMachine::SetUp();
        m_ctx = context();
        m_app = dir("Программы\\Zarvo Игра");
        m_staging = os::join(m_app, ".zarvo-setup.tmp-4242");
    }
    std::string at(std::string_view name) const { return os::join(m_app, name); }
    static bool exists(std::string_view path) { return os::path_exists_no_follow(path); }

    SetupContext m_ctx;
    std::string m_app;
    std::string m_staging;
};

// Only folders that create_dir_all actually made are recorded, outermost first: A already exists,
// so the entries are B then C.
TEST_F(JournalTest, CreateDirAllRecordsMissingFoldersOutermostFirst) {
    const std::string a = dir("A");
    const std::string b = os::join(a, "B");
    const std::string c = os::join(b, "C");
    {
        InstallJournal journal(m_staging, m_ctx);
        EXPECT_FALSE(exists(m_staging));  // constructing touches nothing
        ASSERT_TRUE(journal.create_dir_all(c).has_value());
        EXPECT_EQ(journal.entries(), (std::vector<Entry>{{Entry::DirCreated{b}}, {Entry::DirCreated{c}}}));
        // Existing paths, even a file, record nothing.
        write_file(os::join(a, "file.txt"), "x");
        ASSERT_TRUE(journal.create_dir_all(c).has_value());
        ASSERT_TRUE(journal.create_dir_all(os::join(a, "file.txt")).has_value());
        EXPECT_EQ(journal.entries().size(), 2u);
        // A folder that gains the user's file meanwhile is not empty at rollback.
        write_file(os::join(b, "user.txt"), "keep");
    }
    // Leaving the block destroys the journal without commit, which rolls back: empty C is removed,
    // while B is kept because it now holds user.txt.
    EXPECT_FALSE(exists(c));
    EXPECT_EQ(read_file(os::join(b, "user.txt")), "keep");
}

TEST_F(JournalTest, BackupsAreNumberedForTheLifeOfTheJournal) {
    for (auto name : {"one", "two", "three"}) write_file(at(name), name);
    InstallJournal journal(m_staging, m_ctx);
    ASSERT_TRUE(journal.create_dir_all(m_staging).has_value());

    // Backing up a missing path succeeds with false, records nothing and uses no number, so
    // counter() stays 0.
    auto missing = journal.backup_existing(at("missing"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(*missing);
    EXPECT_EQ(journal.counter(), 0u);

    ASSERT_EQ(journal.backup_existing(at("one")), true);
    // The original is moved rather than copied into the staging folder as backup-1, which is why
    // "one" is still absent after commit.
    EXPECT_EQ(read_file(os::join(m_staging, "backup-1")), "one");
    std::uint64_t next = 2;
    if (os::fault::available()) {
        // A failed move still uses up its number.
        os::fault::arm(1, win32_error::sharing_violation);
        auto failed = journal.backup_existing(at("two"));
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().os_code, win32_error::sharing_violation);
        EXPECT_EQ(read_file(at("two")), "two");
        next = 3;
    }
    ASSERT_EQ(journal.backup_existing(at("three")), true);
    // Without fault injection the numbers run 1, 2; with it the failed move of "two" uses number
    // 2, so "three" becomes backup-3 and counter() reports 3.
    const std::string third = os::join(m_staging, "backup-" + std::to_string(next));
    EXPECT_EQ(read_file(third), "three");
    EXPECT_EQ(journal.counter(), next);
    EXPECT_EQ(journal.entries().back(), (Entry{Entry::FileReplaced{at("three"), third}}));
    // Three entries: DirCreated for the staging folder and two FileReplaced; the failed move added
    // none.
    EXPECT_EQ(journal.entries().size(), 3u);

    // Commit deletes the backups with the folder, and nothing is undone later.
    journal.commit();
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_FALSE(exists(m_staging));
    EXPECT_FALSE(exists(at("one")));
}

TEST_F(JournalTest, PlaceFileAndItsRollback) {
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "replacing a file" : "onto a missing file");
        const std::string dest = at("Zarvo.exe");
        [&] {  // a failed ASSERT ends this case only
            if (existed) write_file(dest, "old");
            const std::string staged = os::join(m_staging, "Zarvo.exe");
            {
                InstallJournal journal(m_staging, m_ctx);
                ASSERT_TRUE(journal.create_dir_all(m_staging).has_value());
                ASSERT_TRUE(os::write_file(staged, "new").has_value());
                ASSERT_TRUE(journal.place_file(staged, dest).has_value());
                EXPECT_EQ(read_file(dest), "new");
                // Replacing an existing file records FileReplaced with its backup before
                // FileCreated, and undoing both leaves the old content; onto a missing file only
                // FileCreated is added, and rollback deletes the file.
                std::vector<Entry> want{{Entry::DirCreated{m_staging}}};
                if (existed) want.push_back({Entry::FileReplaced{dest, os::join(m_staging, "backup-1")}});
                want.push_back({Entry::FileCreated{dest}});
                EXPECT_EQ(journal.entries(), want);
            }
            // After the journal is destroyed, the destination holds its old content or is gone,
            // and the staging folder with its backup is removed either way.
            if (existed)
                EXPECT_EQ(read_file(dest), "old");
            else
                EXPECT_FALSE(exists(dest));
            EXPECT_FALSE(exists(m_staging));
        }();
        (void)os::remove_file(dest);
    }
}

// Setting a value to what it already holds and removing a value that does not exist change nothing
// and record nothing; each real change records the value it replaced, with nullopt meaning there
// was none, and each key it creates as RegistryKeyCreated, outermost first.
TEST_F(JournalTest, RegistryValuesAreRecordedOnlyWhenChanged) {
    auto reg = registry();
    ASSERT_TRUE(reg->set_value("Software", "marker", RegValue::string("m")).has_value());
    ASSERT_TRUE(reg->set_value("Software\\Other", "Same", RegValue::dword(1)).has_value());
    {
        InstallJournal journal(m_staging, m_ctx);
        ASSERT_TRUE(journal.set_value("Software\\Other", "Same", RegValue::dword(1)).has_value());
        ASSERT_TRUE(journal.remove_value("Software\\Other", "missing").has_value());
        EXPECT_TRUE(journal.entries().empty());

        // The same bytes as another type are a different value.
        ASSERT_TRUE(journal.set_value("Software\\Other", "Same", RegValue::binary({1, 0, 0, 0})).has_value());
        ASSERT_TRUE(journal.set_value("Software\\Zarvo\\Zarvo", "", RegValue::string("C:\\Игры")).has_value());
        ASSERT_TRUE(journal.remove_value("Software\\Other", "Same").has_value());
        // "Same" appears twice: once with dword 1, the value before it was set to binary, and once
        // with the binary value, before it was removed.
        const std::vector<Entry> want{
            {Entry::RegistryValue{"Software\\Other", "Same", RegValue::dword(1)}},
            {Entry::RegistryKeyCreated{"Software\\Zarvo"}},
            {Entry::RegistryKeyCreated{"Software\\Zarvo\\Zarvo"}},
            {Entry::RegistryValue{"Software\\Zarvo\\Zarvo", "", std::nullopt}},
            {Entry::RegistryValue{"Software\\Other", "Same", RegValue::binary({1, 0, 0, 0})}},
        };
        EXPECT_EQ(journal.entries(), want);
        EXPECT_EQ(reg->read_string("Software\\Zarvo\\Zarvo", ""), "C:\\Игры");
        EXPECT_EQ(reg->read_value("Software\\Other", "Same").value_or(std::nullopt), std::nullopt);
    }
    // Rollback leaves "Same" as dword 1, its value before the journal first changed it, and
    // deletes both created keys, while "Software", which held a value beforehand, stays.
    EXPECT_EQ(reg->read_value("Software\\Other", "Same").value_or(std::nullopt), RegValue::dword(1));
    EXPECT_FALSE(reg->key_exists("Software\\Zarvo"));
    EXPECT_TRUE(reg->key_exists("Software"));
}

// The folders and values one install-like run touches.
class MixedSequenceTest : public JournalTest {
protected:
    void SetUp() override {
        JournalTest::SetUp();
        write_file(at("Zarvo.exe"), "old exe");
        write_file(at("obsolete.dll"), "dll");
        write_file(at("data\\сохранение.dat"), "user data");
        auto reg = registry();
        ASSERT_TRUE(reg->set_value("Software\\Zarvo", "Language", RegValue::string("en")).has_value());
        ASSERT_TRUE(reg->set_value(kRunKey, "Zarvo", RegValue::string("C:\\old\\Zarvo.exe --autostart")).has_value());
        ASSERT_TRUE(reg->set_value(kRunKey, "Keep", RegValue::binary({9})).has_value());
        // A folder path well beyond 260 characters.
        m_deep = at("docs");
        for (int k = 0; k < 10; ++k) m_deep = os::join(m_deep, "очень-длинное-имя-папки-" + std::to_string(k));
    }

    // The parents of the uninstall key are listed as well, so a key created along the way and left
    // behind shows up as a change from missing to present.
    std::string registry_now() {
        return registry_state(*registry(), {"Software", "Software\\Zarvo", "Software\\Microsoft",
                                            "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", kUninstallKey,
                                            kRunKey});
    }

    // Every kind of change in one run; false at the first step that fails.
    bool run(InstallJournal& j) {
        const std::string staged_exe = os::join(m_staging, "Zarvo.exe");
        const std::string staged_doc = os::join(m_staging, "readme.txt");
        // Each step yields a value tested for truth, so && stops at the first failure;
        // record_created returns nothing and is joined through a comma expression. The shortcut is
        // written outside the journal and only recorded, so rollback must delete it from that
        // record alone.
        return j.create_dir_all(m_app) && j.create_dir_all(m_staging) && os::write_file(staged_exe, "new exe") &&
               os::write_file(staged_doc, "readme") && j.place_file(staged_exe, at("Zarvo.exe")) &&
               j.create_dir_all(m_deep) && j.place_file(staged_doc, os::join(m_deep, "readme.txt")) &&
               j.backup_existing(at("obsolete.dll")) && os::write_file(at("Zarvo.lnk"), "link") &&
               (j.record_created(at("Zarvo.lnk")), true) &&
               j.set_value(kUninstallKey, "DisplayName", RegValue::string("Zarvo")) &&
               j.set_value(kUninstallKey, "NoModify", RegValue::dword(1)) &&
               j.set_value("Software\\Zarvo", "Language", RegValue::string("ru")) &&
               j.remove_value(kRunKey, "Zarvo") && j.set_value(kRunKey, "Other", RegValue::dword(5));
    }

    std::string m_deep;
};

TEST_F(MixedSequenceTest, DroppedJournalRestoresEverything) {
    const auto files_before = snapshot_tree(home());
    const auto registry_before = registry_now();
    struct Case {
        std::string_view how;
        bool throws;
    };
    // Both cases depend on the journal's destructor: a plain drop and unwinding from an exception
    // must restore the same state.
    for (const Case c : {Case{"dropped", false}, Case{"exception through the owner", true}}) {
        SCOPED_TRACE(c.how);
        [&] {  // a failed ASSERT ends this case only
            try {
                InstallJournal journal(m_staging, m_ctx);
                ASSERT_TRUE(run(journal));
                EXPECT_EQ(read_file(os::join(m_deep, "readme.txt")), "readme");
                EXPECT_EQ(registry()->read_string("Software\\Zarvo", "Language"), "ru");
                if (c.throws) throw std::runtime_error("failure in the owner");
            } catch (const std::runtime_error&) {
            }
            // Both cases compare with the snapshots taken before the loop, so the second case also
            // checks that the first left nothing behind.
            EXPECT_EQ(test::diff(files_before, snapshot_tree(home())), "");
            EXPECT_EQ(registry_now(), registry_before);
        }();
    }
}

TEST_F(MixedSequenceTest, FailureAtEveryMutatingCallRollsBackCompletely) {
    if (!os::fault::available()) GTEST_SKIP() << "fault injection is a twin feature";
    const auto files_before = snapshot_tree(home());
    const auto registry_before = registry_now();
    const std::int32_t codes[] = {win32_error::access_denied, win32_error::sharing_violation, win32_error::disk_full,
                                  win32_error::path_not_found};
    // Each pass makes mutating call n fail, for n = 1, 2, and so on, so every prefix of run() is
    // rolled back once; the loop ends with the first pass in which run() reaches its end.
    for (std::uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 200u) << "the sequence never completed";
        bool completed = false;
        {
            InstallJournal journal(m_staging, m_ctx);
            os::fault::reset_count();
            // codes[n % 4] rotates the error code: n = 1 gives sharing_violation, n = 4 gives
            // access_denied.
            os::fault::arm(n, codes[n % 4]);
            completed = run(journal);
            // Read and disarmed before the journal is destroyed, so the count covers run() only
            // and the rollback runs without a fault.
            const std::uint64_t calls = os::fault::mutating_calls();
            os::fault::disarm();
            // Completing is only possible when the armed call was never reached.
            EXPECT_EQ(completed, calls < n) << "fault at call " << n;
        }
        EXPECT_EQ(test::diff(files_before, snapshot_tree(home())), "") << "fault at call " << n;
        EXPECT_EQ(registry_now(), registry_before) << "fault at call " << n;
        // Stops at the first full run or the first failure, so one fault does not repeat its
        // message on every later pass.
        if (completed || HasFailure()) break;
    }
}

// For each n, the n-th mutating call of the rollback fails; the user's file must then survive
// either back at its place or as a kept backup.
TEST_F(JournalTest, BackupThatCannotGoBackIsKept) {
    if (!os::fault::available()) GTEST_SKIP() << "fault injection is a twin feature";
    const std::string dest = at("Zarvo.exe");
    const std::string staged = os::join(m_staging, "Zarvo.exe");
    bool kept_once = false;
    for (std::uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 100u);
        write_file(dest, "the user's only copy");
        std::uint64_t calls = 0;
        {
            InstallJournal journal(m_staging, m_ctx);
            ASSERT_TRUE(journal.create_dir_all(m_staging).has_value());
            ASSERT_TRUE(os::write_file(staged, "new").has_value());
            ASSERT_TRUE(journal.place_file(staged, dest).has_value());
            ASSERT_TRUE(os::write_file(os::join(m_staging, "scratch.tmp"), "junk").has_value());
            // One call of the rollback fails.
            os::fault::reset_count();
            // Armed inside the block, so the count starts with the rollback that the closing brace
            // runs.
            os::fault::arm(n, win32_error::sharing_violation);
        }
        // Counted after the rollback, so calls is the number of mutating calls the rollback made.
        calls = os::fault::mutating_calls();
        os::fault::disarm();
        // A folder holding a kept backup is renamed, so that the next run's removal of
        // leftover staging folders does not delete it.
        const std::string kept_dir = at(".zarvo-setup.kept-4242");
        const std::string backup = os::join(kept_dir, "backup-1");
        const bool restored = exists(dest) && read_file(dest) == "the user's only copy";
        const bool kept = exists(backup) && read_file(backup) == "the user's only copy";
        EXPECT_TRUE(restored || kept) << "the user's file was lost with call " << n << " failing";
        if (kept && !restored) {
            kept_once = true;
            // Only the backup stays; what the run itself left there is cleared away.
            EXPECT_FALSE(exists(os::join(kept_dir, "scratch.tmp")));
            EXPECT_FALSE(exists(m_staging));
        }
        // Leftovers are removed so that the next pass starts from the same state.
        if (exists(m_staging)) ASSERT_TRUE(os::remove_tree(m_staging).has_value());
        if (exists(kept_dir)) ASSERT_TRUE(os::remove_tree(kept_dir).has_value());
        // A pass in which the rollback made fewer than n calls had no failure at all, so every
        // call of the rollback has been tried.
        if (calls < n || HasFailure()) break;
    }
    EXPECT_TRUE(kept_once) << "no failing call hit the move back";
}

// move_file first tries a rename; when that reports not_same_device it copies the file and then
// deletes the source.
TEST_F(JournalTest, MoveFileCopiesAcrossVolumes) {
    if (!os::fault::available()) GTEST_SKIP() << "fault injection is a twin feature";
    const std::string from = at("from.bin");
    const std::string to = at("to.bin");
    write_file(from, "payload");
    os::fault::reset_count();
    // The rename reports "not the same device": copy, then delete the source.
    os::fault::arm(1, win32_error::not_same_device);
    ASSERT_TRUE(move_file(from, to).has_value());
    // Three calls: the failed rename, the copy, and the delete of the source.
    EXPECT_EQ(os::fault::mutating_calls(), 3u);
    EXPECT_EQ(read_file(to), "payload");
    EXPECT_FALSE(exists(from));

    // Any other rename failure is returned as it is.
    write_file(from, "again");
    os::fault::arm(1, win32_error::access_denied);
    auto denied = move_file(from, to);
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().os_code, win32_error::access_denied);
    // The destination keeps the earlier payload, since the rename failed with a different error
    // and no copy was tried.
    EXPECT_EQ(read_file(to), "payload");
}

#ifndef _WIN32
// Uses a real second volume instead of an injected error: after a successful copy, a failed delete
// of the source is returned as the error, and the copy stays at the destination.
TEST_F(JournalTest, MoveFileReturnsTheFailedDeleteAfterACopy) {
    // A real second volume: the host's shared-memory folder, reached through drive Z:.
    namespace fs = std::filesystem;
    struct stat shm{}, root{};
    // Skips unless /dev/shm and the simulated root have different st_dev values, that is, sit on
    // separate file systems.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(sim_root().c_str(), &root) != 0 || shm.st_dev == root.st_dev)
        GTEST_SKIP() << "no second volume here";
    std::string tmpl = "/dev/shm/zarvo-journal-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path other_dir = tmpl;
    const std::string from = os::sim::to_windows(other_dir / "source.bin");
    write_file(from, "cross");
    const std::string to = at("moved.bin");

    os::fault::reset_count();
    // Call 3 is the delete of the source: the rename fails across devices and the copy succeeds.
    os::fault::arm(3, win32_error::access_denied);  // rename, copy, then the delete fails
    auto moved = move_file(from, to);
    std::error_code ec;
    // The temporary folder is removed before the assertions, so a failed ASSERT does not leave it
    // in /dev/shm.
    fs::remove_all(other_dir, ec);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().os_code, win32_error::access_denied);
    EXPECT_EQ(read_file(to), "cross");
}
#endif

}  // namespace
}  // namespace zarvo

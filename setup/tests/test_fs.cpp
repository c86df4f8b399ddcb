/*
 * Checks the os file layer against the way Windows behaves: splitting and joining paths, creating,
 * reading, listing, renaming, copying and removing files and folders, the Win32 codes that
 * failures carry, paths past 260 characters, links, names Windows cannot hold, and injected
 * faults. Most tests use the Fs fixture and build their own tree with the unqualified helpers dir,
 * write_file, read_file, home and snapshot_tree. On the twin, Windows paths map into a sim root on
 * the host, and the block guarded by _WIN32 checks that mapping and the handling of host links. A
 * fault test arms a failure for a counted mutating call, runs one operation, disarms, and then
 * compares a snapshot of the tree with one taken before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "os/fault.hpp"
#include "os/fs.hpp"
#include "support/host.hpp"
#include "support/test_machine.hpp"

#ifndef _WIN32
#include <sys/stat.h>

#include <filesystem>

#include "os/posix/sim.hpp"
#endif

namespace zarvo {
namespace {

using test::TestMachine;

// Views the characters of s as bytes without copying, so the view lives only as long as s's
// storage; the callers pass string literals.
std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Sorts the names so that comparisons do not depend on listing order. A failed listing records a
// test failure and yields an empty vector instead of ending the test.
std::vector<std::string> names_in(std::string_view folder) {
    auto entries = os::list_dir(folder);
    EXPECT_TRUE(entries.has_value()) << folder;
    std::vector<std::string> names;
    for (const auto& e : entries.value_or(std::vector<os::DirEntry>{})) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

// The code of a failed call, 0 for success.
template <class T>
std::int32_t code_of(const IoResult<T>& r) {
    // Success maps to 0 and a failure without an os code maps to -1, so a comparison with a real
    // Win32 code fails in either case.
    return r ? 0 : r.error().os_code.value_or(-1);
}

// join leaves exactly one separator between the parts, and an empty base yields the bare name.
TEST(FsPaths, JoinFileNameParent) {
    EXPECT_EQ(os::join("C:\\a", "b"), "C:\\a\\b");
    EXPECT_EQ(os::join("C:\\", "b"), "C:\\b");
    EXPECT_EQ(os::join("C:\\a\\", "\\b"), "C:\\a\\b");
    EXPECT_EQ(os::join("", "b"), "b");

    struct Case {
        std::string path;
        std::string name;
        std::optional<std::string> parent;
    };
    // file_name is the text after the last separator, and it is empty when the path ends in one.
    // parent is nullopt for a drive root, a share root, a volume root or a bare name. For example,
    // "C:\\Games" keeps the root's own separator in "C:\\", and "C:\\a\\\\b" reduces the doubled
    // separator to give "C:\\a".
    const Case cases[] = {
        {"C:\\Games\\Zarvo\\Zarvo.exe", "Zarvo.exe", "C:\\Games\\Zarvo"},
        {"C:\\Games", "Games", "C:\\"},
        {"C:\\Games\\", "", "C:\\"},
        {"C:\\", "", std::nullopt},
        {"C:/Games/Жар", "Жар", "C:/Games"},
        {"\\\\?\\C:\\Games", "Games", "\\\\?\\C:\\"},
        {"\\\\server\\share\\dir", "dir", "\\\\server\\share\\"},
        {"\\\\server\\share", "share", std::nullopt},
        {"\\\\?\\Volume{1234}\\Games", "Games", "\\\\?\\Volume{1234}\\"},
        {"\\\\?\\Volume{1234}\\", "", std::nullopt},
        {"Zarvo.exe", "Zarvo.exe", std::nullopt},
        {"C:\\a\\\\b", "b", "C:\\a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::file_name(c.path), c.name) << c.path;
        EXPECT_EQ(os::parent(c.path), c.parent) << c.path;
    }
}

// Adds nothing to TestMachine; it only gives these tests a fixture name of their own.
class Fs : public TestMachine {};

TEST_F(Fs, CreateWriteListReadWithNonAsciiNames) {
    // The emoji lies outside the Basic Multilingual Plane, so names that need more than one UTF-16
    // unit are covered too.
    const std::string root = dir("Игры 🎮");
    const std::string sub = os::join(root, "Папка");
    ASSERT_TRUE(os::create_dir(sub).has_value());
    ASSERT_TRUE(os::write_file(os::join(root, "файл.txt"), "данные").has_value());
    ASSERT_TRUE(os::write_file(os::join(sub, "empty"), "").has_value());

    EXPECT_EQ(names_in(root), (std::vector<std::string>{"Папка", "файл.txt"}));
    EXPECT_EQ(read_file(os::join(root, "файл.txt")), "данные");
    // value_or("x") keeps a failed read from passing as the empty file it is compared against.
    EXPECT_EQ(os::read_file(os::join(sub, "empty")).value_or("x"), "");

    auto file = os::file_info(os::join(root, "файл.txt"), true);
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(file->is_dir);
    // The size is the UTF-8 byte count of "данные": 6 Cyrillic letters at 2 bytes each give 12,
    // not 6.
    EXPECT_EQ(file->size, std::string("данные").size());
    EXPECT_TRUE(os::is_dir(sub));
    EXPECT_FALSE(os::is_dir(os::join(root, "файл.txt")));
    EXPECT_TRUE(os::path_exists(os::join(root, "файл.txt")));
    EXPECT_FALSE(os::path_exists(os::join(root, "нет")));
}

// Failures carry the Win32 code Windows gives for the same situation.
TEST_F(Fs, FailuresCarryWin32Codes) {
    // The expected codes are the standard Win32 values: 183 already exists, 3 path not found, 2
    // file not found, 5 access denied, 80 file exists, 145 folder not empty, 267 invalid folder
    // name, 32 sharing violation.
    const std::string root = dir("errors");
    const std::string file = os::join(root, "file.txt");
    const std::string full = os::join(root, "full");
    write_file(file, "x");
    // Writing "inside" makes the folder full exist and not be empty, which the remove_dir case
    // needs to get 145.
    write_file(os::join(full, "inside"), "y");
    struct Case {
        const char* what;
        std::function<IoResult<>()> op;
        std::int32_t code;
    };
    // Drops the value of a successful result so that calls returning data fit the same IoResult<>
    // table, and passes a failure's error through unchanged.
    const auto as_void = [](auto r) -> IoResult<> { return r ? IoResult<>{} : io_fail(r.error()); };
    // A missing parent gives 3 where a missing final name gives 2. create_new over a file gives
    // 80, while create_dir over a folder gives 183.
    const Case cases[] = {
        {"create an existing folder", [&] { return os::create_dir(full); }, 183},
        {"create in a missing folder", [&] { return os::create_dir(os::join(root, "no\\new")); }, 3},
        {"read a missing file", [&] { return as_void(os::read_file(os::join(root, "none"))); }, 2},
        {"read in a missing folder", [&] { return as_void(os::read_file(os::join(root, "no\\none"))); }, 3},
        {"open a folder as a file", [&] { return as_void(os::File::open(full, os::File::Mode::read)); }, 5},
        {"create_new over a file", [&] { return as_void(os::File::open(file, os::File::Mode::create_new)); }, 80},
        {"remove a full folder", [&] { return os::remove_dir(full); }, 145},
        {"remove a missing file", [&] { return os::remove_file(os::join(root, "none")); }, 2},
        {"list a missing folder", [&] { return as_void(os::list_dir(os::join(root, "none"))); }, 3},
        {"list a file", [&] { return as_void(os::list_dir(file)); }, 267},
        {"rename a missing file", [&] { return os::rename(os::join(root, "none"), os::join(root, "b")); }, 2},
        {"rename into a missing folder", [&] { return os::rename(file, os::join(root, "no\\b")); }, 3},
        {"copy a missing file", [&] { return os::copy_file(os::join(root, "none"), os::join(root, "b")); }, 2},
        {"copy a file onto itself", [&] { return os::copy_file(file, file); }, 32},
    };
    for (const Case& c : cases) {
        const IoResult<> r = c.op();
        EXPECT_EQ(code_of(r), c.code) << c.what;
        if (!r) {
            // The error text must end with the same code in the form " (os error N)".
            EXPECT_TRUE(r.error().text.ends_with(" (os error " + std::to_string(c.code) + ")")) << r.error().text;
        }
    }
    // Copying a file onto itself is refused with 32, and the file still holds its data afterwards.
    EXPECT_EQ(read_file(file), "x");  // the refused self-copy kept the data
    // Besides the raw code, a missing file is classified as IoKind::not_found.
    EXPECT_EQ(os::read_file(os::join(root, "none")).error().kind, IoKind::not_found);
}

TEST_F(Fs, RenameReplacesAnExistingFile) {
    const std::string root = dir("rename");
    write_file(os::join(root, "new"), "new bytes");
    write_file(os::join(root, "old"), "old");
    // Renaming onto an existing file replaces it: only one name is left, and it holds the source's
    // bytes.
    ASSERT_TRUE(os::rename(os::join(root, "new"), os::join(root, "old")).has_value());
    EXPECT_EQ(names_in(root), std::vector<std::string>{"old"});
    EXPECT_EQ(read_file(os::join(root, "old")), "new bytes");

    // The helper creates "dir" for the file; the folder is then renamed with its content.
    write_file(os::join(root, "dir\\f"), "f");
    ASSERT_TRUE(os::rename(os::join(root, "dir"), os::join(root, "moved")).has_value());
    EXPECT_EQ(read_file(os::join(root, "moved\\f")), "f");
    EXPECT_FALSE(os::path_exists(os::join(root, "dir")));
}

TEST_F(Fs, CopyReplacesTheDestination) {
    const std::string root = dir("copy");
    // 3 << 20 is 3 MiB. The pattern i * 7 + i / 4096 shifts its values every 4096 bytes, so a
    // block written at the wrong offset would not compare equal.
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    write_file(os::join(root, "src"), big);
    write_file(os::join(root, "dst"), "older and longer than nothing");
    ASSERT_TRUE(os::copy_file(os::join(root, "src"), os::join(root, "dst")).has_value());
    // EXPECT_TRUE on == keeps gtest from printing two 3 MiB strings on a mismatch.
    EXPECT_TRUE(read_file(os::join(root, "dst")) == big);
    EXPECT_TRUE(read_file(os::join(root, "src")) == big);
}

TEST_F(Fs, FileWritesReadsAndSizes) {
    const std::string path = os::join(dir("file"), "data.bin");
    {
        auto f = os::File::open(path, os::File::Mode::create_new);
        ASSERT_TRUE(f.has_value());
        ASSERT_TRUE(f->write_all(bytes_of("hello, ")).has_value());
        ASSERT_TRUE(f->write_all(bytes_of("world")).has_value());
        ASSERT_TRUE(f->flush().has_value());
        // The two appends give 7 + 5 = 12 bytes.
        EXPECT_EQ(f->size().value_or(0), 12u);
        // Moving the File leaves the source closed, so only one object owns the handle.
        os::File moved = std::move(*f);
        EXPECT_FALSE(f->is_open());
        EXPECT_TRUE(moved.is_open());
    }
    {
        auto f = os::File::open(path, os::File::Mode::read);
        ASSERT_TRUE(f.has_value());
        std::string got;
        // The 5-byte buffer forces several reads of at most 5 bytes each, and a read that returns
        // 0 marks the end and stops the loop.
        std::byte buf[5];
        for (;;) {
            auto n = f->read(buf);
            ASSERT_TRUE(n.has_value());
            if (*n == 0) break;
            got.append(reinterpret_cast<const char*>(buf), *n);
        }
        EXPECT_EQ(got, "hello, world");
    }
    {
        // create_truncate empties an existing file as it opens, before any write. value_or(99)
        // keeps a failed size query from passing.
        auto f = os::File::open(path, os::File::Mode::create_truncate);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->size().value_or(99), 0u);
    }
    EXPECT_EQ(read_file(path), "");
}

// Windows limits plain paths to 260 characters; every operation must work past that.
TEST_F(Fs, PathsLongerThanMaxPath) {
    // deep.size() counts UTF-8 bytes, so each level adds 77 bytes plus one separator. Each level
    // is created on its own, because create_dir fails with 3 when the parent is missing.
    std::string deep = dir("long");
    const std::string segment = "очень-длинная-папка-" + std::string(40, 'x');
    while (deep.size() < 400) {
        deep = os::join(deep, segment);
        ASSERT_TRUE(os::create_dir(deep).has_value()) << deep.size();
    }
    const std::string a = os::join(deep, "a.txt"), b = os::join(deep, "b.txt"), c = os::join(deep, "c.txt");
    ASSERT_TRUE(os::write_file(a, "long").has_value());
    ASSERT_TRUE(os::copy_file(a, b).has_value());
    ASSERT_TRUE(os::rename(b, c).has_value());
    EXPECT_EQ(names_in(deep), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(os::read_file(c).value_or(""), "long");
    EXPECT_EQ(os::file_info(c, false).value_or(os::FileInfo{}).size, 4u);
    ASSERT_TRUE(os::remove_file(a).has_value());
    // Removes the whole chain from the folder that dir("long") made under home().
    ASSERT_TRUE(os::remove_tree(os::join(home(), "long")).has_value());
    EXPECT_FALSE(os::path_exists(os::join(home(), "long")));
}

TEST_F(Fs, RemoveTreeRemovesEverything) {
    const std::string root = dir("tree");
    write_file(os::join(root, "a\\b\\c\\file"), "1");
    write_file(os::join(root, "a\\x"), "2");
    ASSERT_TRUE(os::create_dir(os::join(root, "empty")).has_value());
    // Removes nested files, a file beside them and an empty folder in one call.
    ASSERT_TRUE(os::remove_tree(root).has_value());
    EXPECT_FALSE(os::path_exists_no_follow(root));
    // A second removal of a tree that is already gone fails with 2; it does not succeed quietly.
    EXPECT_EQ(code_of(os::remove_tree(root)), 2);
}

TEST_F(Fs, DiskFreeBytesOfAFolder) {
    const auto free = os::disk_free_bytes(home());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    // Q: maps to nothing here; on the twin only C: and Z: are mapped.
    EXPECT_FALSE(os::disk_free_bytes("Q:\\nowhere").has_value());
}

// Every mutating call fails with the injected code before it changes anything.
TEST_F(Fs, InjectedFaultStopsEachMutatingCall) {
    if (!os::fault::available()) GTEST_SKIP() << "fault injection exists on the twin only";
    const std::string root = dir("faults");
    const std::string file = os::join(root, "file"), sub = os::join(root, "sub");
    write_file(file, "original");
    write_file(os::join(sub, "inner"), "inner");
    const auto as_void = [](auto r) -> IoResult<> { return r ? IoResult<>{} : io_fail(r.error()); };
    struct Case {
        const char* what;
        std::function<IoResult<>()> op;
    };
    const Case cases[] = {
        {"create_dir", [&] { return os::create_dir(os::join(root, "new")); }},
        {"remove_dir", [&] { return os::remove_dir(os::join(root, "sub2")); }},
        {"remove_file", [&] { return os::remove_file(file); }},
        {"remove_tree", [&] { return os::remove_tree(sub); }},
        {"rename", [&] { return os::rename(file, os::join(root, "moved")); }},
        {"copy_file", [&] { return os::copy_file(file, os::join(root, "copy")); }},
        {"write_file", [&] { return os::write_file(file, "changed"); }},
        {"open create_truncate", [&] { return as_void(os::File::open(file, os::File::Mode::create_truncate)); }},
        {"open create_new", [&] { return as_void(os::File::open(os::join(root, "n"), os::File::Mode::create_new)); }},
    };
    // sub2 is made before the snapshot, so the remove_dir case has an empty folder to remove and
    // the snapshot already includes it.
    ASSERT_TRUE(os::create_dir(os::join(root, "sub2")).has_value());
    const test::Snapshot before = snapshot_tree(root);
    for (const Case& c : cases) {
        // Arming with 1 makes the next mutating call fail. Disarming right after the call keeps an
        // unfired fault from carrying over into the next case.
        os::fault::arm(1, win32_error::disk_full);
        const IoResult<> r = c.op();
        os::fault::disarm();
        if (r) {
            ADD_FAILURE() << c.what << ": succeeded";
            continue;
        }
        EXPECT_EQ(r.error().os_code, win32_error::disk_full) << c.what;
        // 112 is the code of disk_full, and the text is the system message followed by the code.
        EXPECT_EQ(r.error().text, "There is not enough space on the disk. (os error 112)") << c.what;
        // An empty diff shows that the failed call changed nothing in the tree.
        EXPECT_EQ(test::diff(before, snapshot_tree(root)), "") << c.what;
    }

    // A write and a flush on an open file count too.
    auto f = os::File::open(os::join(root, "open"), os::File::Mode::create_new);
    ASSERT_TRUE(f.has_value());
    // A failed write or flush on an open handle reports the injected code. The size stays 0
    // because the failed write stored nothing.
    os::fault::arm(1, win32_error::handle_disk_full);
    EXPECT_EQ(f->write(bytes_of("x")).error().os_code, win32_error::handle_disk_full);
    os::fault::arm(1, win32_error::access_denied);
    EXPECT_EQ(code_of(f->flush()), win32_error::access_denied);
    EXPECT_EQ(f->size().value_or(1), 0u);
}

// A link's target as a full Windows path, whether the link names it in full or relative
// to its own folder, and whether or not it exists; anything but a link has none.
TEST_F(Fs, LinkTargetIsTheFullPathALinkNames) {
    const std::string outside = dir("Снаружи");
    write_file(os::join(outside, "ключ.txt"), "key");
    // A plain folder or file is not a reparse point, and a missing path reports file_not_found
    // instead.
    EXPECT_EQ(code_of(os::link_target(outside)), win32_error::not_a_reparse_point);
    EXPECT_EQ(code_of(os::link_target(os::join(outside, "ключ.txt"))), win32_error::not_a_reparse_point);
    EXPECT_EQ(code_of(os::link_target(os::join(outside, "нет"))), win32_error::file_not_found);

    const std::string links = dir("ссылки");
    const struct {
        const char* what;
        std::string name, target;
        bool to_folder;
        std::string expected;
    } cases[] = {
        {"a folder link", "папка", outside, true, outside},
        {"a file link", "файл", os::join(outside, "ключ.txt"), false, os::join(outside, "ключ.txt")},
        {"a link to nothing", "пусто", os::join(outside, "нет"), true, os::join(outside, "нет")},
        {"a relative link", "рядом", "..\\Снаружи", true, outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // If the first link cannot be made, the whole test is skipped. A later link that fails
        // after the first succeeded counts as a failure.
        if (!test::make_link(os::join(links, c.name), c.target, c.to_folder)) {
            // Wine, for one, makes no link of either kind.
            if (&c == &cases[0]) GTEST_SKIP() << "this system cannot make links";
            ADD_FAILURE() << "this link cannot be made, though the first could";
            continue;
        }
        const IoResult<std::string> target = os::link_target(os::join(links, c.name));
        // Putting the error text in value_or makes a failed lookup show its reason in the mismatch
        // message.
        EXPECT_EQ(target.value_or("error: " + (target ? "" : target.error().text)), c.expected);
    }
}

// The path a link's stored name stands for: the same arithmetic on both builds.
TEST(LinkNameToPath, ReadsTheNameAgainstTheLinksOwnPlace) {
    const struct {
        const char *link, *name;
        bool relative;
        std::optional<std::string> expected;
    } cases[] = {
        {R"(C:\Data\link)", R"(\??\D:\Saves)", false, R"(D:\Saves)"},
        {R"(C:\Data\link)", R"(\??\UNC\srv\share\Saves)", false, R"(\\srv\share\Saves)"},
        {R"(C:\Data\link)", R"(\??\Volume{1234}\Saves)", false, R"(\\?\Volume{1234}\Saves)"},
        {R"(C:\Data\link)", R"(D:\Saves)", false, R"(D:\Saves)"},
        {R"(C:\Data\link)", R"(..\Мир\.\Saves)", true, R"(C:\Мир\Saves)"},
        {R"(C:\Data\link)", R"(..\..\..\Saves)", true, R"(C:\Saves)"},
        {R"(C:\Data\link)", R"(\Saves)", true, R"(C:\Saves)"},
        {R"(\\?\C:\Data\link)", R"(Saves)", true, R"(C:\Data\Saves)"},
        // A root-relative name on a share is read against the share, not the link's folder.
        {R"(\\srv\share\Data\link)", R"(\Saves)", true, R"(\\srv\share\Saves)"},
        {R"(\\?\UNC\srv\share\Data\link)", R"(\Saves)", true, R"(\\srv\share\Saves)"},
        {R"(\\srv\share\Data\link)", R"(..\..\..\Saves)", true, R"(\\srv\share\Saves)"},
        // So is one on a volume named by its GUID, whose root is the volume's own.
        {R"(\\?\Volume{0b9e1c52-7d3a-4f61-9c2e-5a8d7e3f1b40}\Data\link)", R"(\Saves)", true,
         R"(\\?\Volume{0b9e1c52-7d3a-4f61-9c2e-5a8d7e3f1b40}\Saves)"},
        {R"(\\?\Volume{0b9e1c52-7d3a-4f61-9c2e-5a8d7e3f1b40}\Data\link)", R"(..\..\..\Saves)", true,
         R"(\\?\Volume{0b9e1c52-7d3a-4f61-9c2e-5a8d7e3f1b40}\Saves)"},
        {R"(\\?\Volume{0b9e1c52-7d3a-4f61-9c2e-5a8d7e3f1b40}\Data\link)", R"(..\Мир\Saves)", true,
         R"(\\?\Volume{0b9e1c52-7d3a-4f61-9c2e-5a8d7e3f1b40}\Мир\Saves)"},
        {R"(\\?\Volume{0b9e1c52-7d3a-4f61-9c2e-5a8d7e3f1b40}\link)", R"(\Saves)", true,
         R"(\\?\Volume{0b9e1c52-7d3a-4f61-9c2e-5a8d7e3f1b40}\Saves)"},
        // A name that names nothing.
        {R"(C:\Data\link)", "", false, std::nullopt},
        {R"(C:\Data\link)", "", true, std::nullopt},
        {R"(C:\Data\link)", R"(\??\)", false, std::nullopt},
        {R"(C:\Data\link)", R"(\??\UNC\)", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " + " + c.name + (c.relative ? " (relative)" : ""));
        EXPECT_EQ(os::link_name_to_path(c.link, c.name, c.relative), c.expected);
    }
}

// A link that the host system makes is a link: never entered, and what it points at
// never touched. Under Wine a Unix symbolic link to a folder is a reparse point without
// a tag, and one to a file shows as the plain file it points at; removing or moving
// either there acts on what it points at: such a link is not removed or moved at all. On
// the twin it is an ordinary link and goes as one. A file reached through a linked
// folder is no link of its own, and goes.
TEST_F(Fs, AHostLinkIsALinkThatNothingFollows) {
    const std::string outside = dir("Снаружи");
    write_file(os::join(outside, "keep.txt"), "keep");
    write_file(os::join(outside, "own.txt"), "own, reached through a link");
    const std::string empty = dir("Пусто");
    const std::string tree = dir("дерево");
    write_file(os::join(tree, "own.txt"), "own");
    const std::string above = dir("наверху");
    const std::string inner = os::join(tree, "inner"), top = os::join(above, "top");
    const std::string file_link = os::join(above, "file.txt"), bare = os::join(above, "bare");
    // Every one of the four host links must be made, or the test is skipped as a whole.
    if (!test::make_host_link(inner, outside, true) || !test::make_host_link(top, outside, true) ||
        !test::make_host_link(file_link, os::join(outside, "keep.txt"), false) ||
        !test::make_host_link(bare, empty, true))
        GTEST_SKIP() << "this system has no host below it to make links";
    // Each link reports is_link when asked without following, whether it points at a folder, a
    // file or an empty folder.
    for (const std::string& link : {inner, top, file_link, bare})
        EXPECT_TRUE(os::file_info(link, false).value_or(os::FileInfo{}).is_link) << link;
    // The default of is_link = true makes a failed query show up as a failure, not as a pass.
    EXPECT_FALSE(os::file_info(os::join(top, "keep.txt"), false).value_or(os::FileInfo{.is_link = true}).is_link);
    const auto entries = os::list_dir(tree).value_or(std::vector<os::DirEntry>{});
    ASSERT_EQ(entries.size(), 2u);
    // Of the two entries in tree, only inner is a link; own.txt is a plain file.
    for (const os::DirEntry& e : entries) EXPECT_EQ(e.is_link, e.name == "inner") << e.name;
    for (const os::DirEntry& e : os::list_dir(above).value_or(std::vector<os::DirEntry>{}))
        EXPECT_TRUE(e.is_link) << e.name;
    // Entries listed through a linked folder are those of the target, and none of them is a link.
    for (const os::DirEntry& e : os::list_dir(top).value_or(std::vector<os::DirEntry>{}))
        EXPECT_FALSE(e.is_link) << e.name;

    const bool kept = test::running_under_wine();
    // This removes outside's own.txt through the link. That is why outside later holds only
    // keep.txt.
    EXPECT_TRUE(os::remove_file(os::join(top, "own.txt")).has_value());
    EXPECT_EQ(os::rename(file_link, os::join(above, "moved.txt")).has_value(), !kept);
    // The name to remove is the one left by the rename just before, which differs between Wine and
    // the twin.
    EXPECT_EQ(os::remove_file(kept ? file_link : os::join(above, "moved.txt")).has_value(), !kept);
    EXPECT_EQ(os::remove_tree(bare).has_value(), !kept);
    EXPECT_EQ(os::rename(top, os::join(above, "moved")).has_value(), !kept);
    EXPECT_EQ(os::remove_dir(kept ? top : os::join(above, "moved")).has_value(), !kept);
    EXPECT_EQ(os::remove_tree(tree).has_value(), !kept);
    // Whatever happened to the links, keep.txt and the empty folder they point at are unchanged.
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(os::read_file(os::join(outside, "keep.txt")).value_or(""), "keep");
    EXPECT_TRUE(os::is_dir(empty));
    // Under Wine all the links are still in place; on the twin tree and everything in above are
    // gone.
    if (kept) {
        EXPECT_EQ(names_in(tree), std::vector<std::string>{"inner"});
        EXPECT_EQ(names_in(above), (std::vector<std::string>{"bare", "file.txt", "top"}));
    } else {
        EXPECT_FALSE(os::path_exists_no_follow(tree));
        EXPECT_EQ(names_in(above), std::vector<std::string>{});
    }
}

// A Unix name may be no name of a Windows folder at all, and Wine lists it as it is:
// joined to its folder, "..\\outside\\keep.txt" names a file elsewhere. The listing
// leaves such a name out (and says so when asked), and a removal leaves its entry.
TEST_F(Fs, ANameThatIsNotOneNameIsNeverJoined) {
    const struct {
        const char* name;
        bool single;
    } names[] = {{"a", true}, {"...", true}, {"Файл .txt", true}, {"", false}, {".", false},
                 {"..", false}, {"a\\b", false}, {"a/b", false}, {"..\\x", false}};
    // Empty, "." and ".." are not single names, and neither is anything that holds either
    // separator. "..." and names with spaces are single names.
    for (const auto& n : names) EXPECT_EQ(os::is_single_name(n.name), n.single) << n.name;

    const std::string outside = dir("outside");
    write_file(os::join(outside, "keep.txt"), "keep");
    const std::string root = dir("root");
    const std::string inner = dir("root\\inner");
    write_file(os::join(inner, "own.txt"), "own");
    // Each entry is made with its raw host name. Joined to its folder, that name would point into
    // outside.
    ASSERT_TRUE(test::make_host_entry(root, "..\\outside\\keep.txt", false));
    ASSERT_TRUE(test::make_host_entry(inner, "..\\..\\outside", true));

    std::vector<std::string> passed_over;
    // The optional vector collects the names the listing leaves out; only the file entry at this
    // level appears.
    const auto entries = os::list_dir(root, &passed_over);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().name, "inner");
    EXPECT_EQ(passed_over, std::vector<std::string>{"..\\outside\\keep.txt"});
    EXPECT_EQ(names_in(inner), std::vector<std::string>{"own.txt"});

    // The removal fails on the entry it must leave. By then own.txt has gone, and inner stays
    // because the odd entry is still in it.
    const auto removed = os::remove_tree(root);
    ASSERT_FALSE(removed.has_value());
    // The first one met, which depends on the order of the listing.
    EXPECT_TRUE(removed.error().text == os::name_left_error("..\\outside\\keep.txt").text ||
                removed.error().text == os::name_left_error("..\\..\\outside").text)
        << removed.error().text;
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(os::read_file(os::join(outside, "keep.txt")).value_or(""), "keep");
    EXPECT_TRUE(os::is_dir(inner));
    EXPECT_FALSE(os::path_exists_no_follow(os::join(inner, "own.txt")));
}

// What the program removes of its own goes even when it is read-only; the user's own
// keeps the system's refusal (Windows answers ERROR_ACCESS_DENIED).
TEST_F(Fs, OnlyTheProgramsOwnReadOnlyFilesGo) {
    const std::string root = dir("ro");
    for (const char* name : {"a.exe", "sub\\b.exe", "user.txt"}) {
        write_file(os::join(root, name), name);
        ASSERT_TRUE(test::set_read_only(os::join(root, name))) << name;
    }
    // Without ReadOnly::clear, removing a read-only file fails with 5, both on its own and inside
    // a tree. With clear, both removals succeed.
    EXPECT_EQ(code_of(os::remove_file(os::join(root, "user.txt"))), 5);
    EXPECT_EQ(code_of(os::remove_tree(os::join(root, "sub"))), 5);
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"a.exe", "sub", "user.txt"}));
    EXPECT_EQ(code_of(os::remove_file(os::join(root, "a.exe"), os::ReadOnly::clear)), 0);
    EXPECT_EQ(code_of(os::remove_tree(root, os::ReadOnly::clear)), 0);
    EXPECT_FALSE(os::path_exists_no_follow(root));
}

TEST_F(Fs, InjectedFaultFiresOnTheNthCallOnly) {
    if (!os::fault::available()) GTEST_SKIP() << "fault injection exists on the twin only";
    const std::string root = dir("nth");
    // Resets the count so that arming with 3 refers to the third create_dir below.
    os::fault::reset_count();
    os::fault::arm(3, win32_error::sharing_violation);
    std::vector<std::int32_t> codes;
    for (const char* name : {"1", "2", "3", "4"}) codes.push_back(code_of(os::create_dir(os::join(root, name))));
    // Only the third call fails, with 32, and it makes no folder; the fourth proceeds, so the
    // fault fires only once.
    EXPECT_EQ(codes, (std::vector<std::int32_t>{0, 0, 32, 0}));
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"1", "2", "4"}));
    // Reads are not counted.
    (void)os::list_dir(root);
    (void)os::read_file(os::join(root, "none"));
    // The failed call is counted with the rest, and the listing and the read are not counted.
    EXPECT_EQ(os::fault::mutating_calls(), 4u);

    // remove_tree counts each removal, so a sweep can fail it halfway.
    write_file(os::join(root, "t\\a"), "a");
    write_file(os::join(root, "t\\b"), "b");
    os::fault::reset_count();
    ASSERT_TRUE(os::remove_tree(os::join(root, "t")).has_value());
    // Three calls: one removal for each of the two files and one for the folder.
    EXPECT_EQ(os::fault::mutating_calls(), 3u);
    write_file(os::join(root, "t\\a"), "a");
    write_file(os::join(root, "t\\b"), "b");
    os::fault::arm(2, win32_error::access_denied);
    // The second removal fails, so one file is left; which one depends on the order of the sweep.
    EXPECT_EQ(code_of(os::remove_tree(os::join(root, "t"))), 5);
    EXPECT_EQ(names_in(os::join(root, "t")).size(), 1u);
}

#ifndef _WIN32

TEST(SimPaths, WindowsPathsMapIntoTheSimRoot) {
    const std::filesystem::path sim = "/tmp/zarvo-map-test";
    // C: maps to drive_c under this root and Z: maps to the host's own root. ".." is clamped at
    // the drive root, and a "\\?\" prefix is dropped. Other drives, relative paths, UNC paths and
    // a drive-relative "C:x" have no host path.
    os::sim::set_root(sim);
    struct Case {
        std::string win;
        std::optional<std::filesystem::path> host;
    };
    const Case cases[] = {
        {"C:\\Users\\user\\Desktop", sim / "drive_c/Users/user/Desktop"},
        {"c:/Users/Жора/x", sim / "drive_c/Users/Жора/x"},
        {"C:\\", sim / "drive_c"},
        {"C:", sim / "drive_c"},
        {"C:\\a\\.\\b\\..\\c\\", sim / "drive_c/a/c"},
        {"C:\\..\\..\\etc", sim / "drive_c/etc"},  // ".." never leaves the drive
        {"\\\\?\\C:\\Long", sim / "drive_c/Long"},
        {"Z:\\usr\\bin", "/usr/bin"},
        {"z:\\", "/"},
        {"D:\\x", std::nullopt},
        {"relative\\x", std::nullopt},
        {"\\\\server\\share", std::nullopt},
        {"C:x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(os::sim::to_host(c.win), c.host) << c.win;

    EXPECT_EQ(os::sim::to_windows(sim / "drive_c/Users/user"), "C:\\Users\\user");
    EXPECT_EQ(os::sim::to_windows(sim / "drive_c"), "C:\\");
    EXPECT_EQ(os::sim::to_windows("/usr/bin/"), "Z:\\usr\\bin");
    EXPECT_EQ(os::sim::to_windows("/"), "Z:\\");
    // A host path that only begins with the same letters as drive_c is not inside it, so it maps
    // under Z:.
    EXPECT_EQ(os::sim::to_windows(sim / "drive_cx"), "Z:\\tmp\\zarvo-map-test\\drive_cx");
    std::filesystem::remove_all(sim);
}

TEST_F(Fs, SimRootHasTheUserFolders) {
    for (const char* folder : {"C:\\Users\\user\\AppData\\Local\\Temp", "C:\\Users\\user\\AppData\\Roaming",
                               "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
                               "C:\\Users\\user\\Desktop"})
        EXPECT_TRUE(os::is_dir(folder)) << folder;
    // The sim root also holds registry and objects folders beside the drive.
    EXPECT_TRUE(std::filesystem::is_directory(sim_root() / "registry"));
    EXPECT_TRUE(std::filesystem::is_directory(sim_root() / "objects"));
}

// Links are removed as links: nothing outside the tree is touched.
TEST_F(Fs, RemoveTreeNeverFollowsLinks) {
    namespace fs = std::filesystem;
    const std::string outside = dir("outside");
    write_file(os::join(outside, "keep.txt"), "keep");
    const std::string tree = dir("tree");
    write_file(os::join(tree, "sub\\f"), "f");
    const fs::path host_tree = *os::sim::to_host(tree), host_outside = *os::sim::to_host(outside);
    // The links are made directly on the host, at the mapped paths: one at the top, one nested,
    // one to a file, and one dangling.
    fs::create_directory_symlink(host_outside, host_tree / "dirlink");
    fs::create_directory_symlink(host_outside, host_tree / "sub" / "deeplink");
    fs::create_symlink(host_outside / "keep.txt", host_tree / "filelink");
    fs::create_symlink(host_tree / "missing", host_tree / "dangling");

    auto entries = os::list_dir(tree);
    ASSERT_TRUE(entries.has_value());
    for (const auto& e : *entries) {
        // Every entry but sub is a link. Among the links, only the folder link reports is_dir, and
        // the file link and the dangling link do not.
        EXPECT_EQ(e.is_link, e.name != "sub") << e.name;
        EXPECT_EQ(e.is_dir, e.name == "sub" || e.name == "dirlink") << e.name;
    }
    auto link_info = os::file_info(os::join(tree, "dirlink"), false);
    ASSERT_TRUE(link_info.has_value());
    EXPECT_TRUE(link_info->is_link);
    // A dangling link exists when not followed, but its target does not.
    EXPECT_TRUE(os::path_exists_no_follow(os::join(tree, "dangling")));
    EXPECT_FALSE(os::path_exists(os::join(tree, "dangling")));

    const test::Snapshot before = snapshot_tree(outside);
    // Removing the tree, including the nested deeplink, leaves outside exactly as the snapshot
    // recorded it.
    ASSERT_TRUE(os::remove_tree(tree).has_value());
    EXPECT_FALSE(os::path_exists_no_follow(tree));
    EXPECT_EQ(test::diff(before, snapshot_tree(outside)), "");

    // A link given as the tree itself goes, its target stays.
    fs::create_directory_symlink(host_outside, host_tree);
    // Given a link as the tree's own path, remove_tree removes the link and leaves its target.
    ASSERT_TRUE(os::remove_tree(tree).has_value());
    EXPECT_FALSE(os::path_exists_no_follow(tree));
    EXPECT_EQ(test::diff(before, snapshot_tree(outside)), "");
    // remove_dir on a link removes the link, not the folder behind it.
    fs::create_directory_symlink(host_outside, host_tree);
    ASSERT_TRUE(os::remove_dir(tree).has_value());
    EXPECT_EQ(test::diff(before, snapshot_tree(outside)), "");
}

TEST_F(Fs, RenameFolderOntoAnEmptyFolder) {
    const std::string root = dir("r");
    write_file(os::join(root, "a\\f"), "f");
    ASSERT_TRUE(os::create_dir(os::join(root, "b")).has_value());
    // A folder can be renamed onto an empty folder and replace it.
    ASSERT_TRUE(os::rename(os::join(root, "a"), os::join(root, "b")).has_value());
    EXPECT_EQ(read_file(os::join(root, "b\\f")), "f");
    write_file(os::join(root, "c\\g"), "g");
    // Onto a folder that is not empty the rename gives 145, and a file renamed onto a folder gives
    // 5.
    EXPECT_EQ(code_of(os::rename(os::join(root, "c"), os::join(root, "b"))), 145);
    EXPECT_EQ(code_of(os::rename(os::join(root, "c\\g"), os::join(root, "b"))), 5);
}

TEST_F(Fs, RenameToAnotherDeviceIsNotSameDevice) {
    struct stat shm{}, sim{};
    // Needs /dev/shm on a device other than the sim root, which it checks by comparing st_dev.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(sim_root().c_str(), &sim) != 0 || shm.st_dev == sim.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string file = os::join(dir("dev"), "f");
    write_file(file, "f");
    const std::string target = "Z:\\dev\\shm\\zarvo-rename-" + std::to_string(::getpid());
    // Z: reaches the host's /dev/shm. A rename across devices fails with not_same_device and
    // leaves the source in place.
    const IoResult<> r = os::rename(file, target);
    EXPECT_EQ(code_of(r), win32_error::not_same_device);
    EXPECT_EQ(read_file(file), "f");
    EXPECT_FALSE(std::filesystem::exists(target.substr(2)));
}

TEST_F(Fs, RelativePathsUseTheCurrentFolder) {
    // A relative path is resolved against the process's current folder. The current folder is
    // restored before the checks that follow.
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(*os::sim::to_host(dir("cwd")));
    EXPECT_TRUE(os::write_file("sub.txt", "rel").has_value());
    std::filesystem::current_path(saved);
    EXPECT_EQ(read_file(os::join(home(), "cwd\\sub.txt")), "rel");
    EXPECT_EQ(code_of(os::create_dir("Q:\\x")), 3);
    // A share path has no host mapping and gives 53, while a drive with no mapping gives 3.
    EXPECT_EQ(code_of(os::create_dir("\\\\server\\share\\x")), 53);
}

#endif

}  // namespace
}  // namespace zarvo

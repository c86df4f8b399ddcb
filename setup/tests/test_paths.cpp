/*
 * Tests the Windows path helpers: normalizing and comparing paths, spotting absolute paths and
 * reserved names, building safe relative and owned-entry paths, validating a typed install folder,
 * and probing existing ancestors and free space. Helpers that only look at text run as table tests
 * under plain TEST, and each row's input is streamed on failure so the failing row is named. Tests
 * that touch the file system use ScratchTest, whose test::TestMachine base gives each test a
 * machine of its own with a home() for scratch files. The validate_install_dir tests set
 * SystemRoot through ScopedEnv and pass the made-up folders of profile_context.
 */
#include "engine/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/env.hpp"
#include "os/fs.hpp"
#include "support/host.hpp"
#include "support/test_machine.hpp"

namespace zarvo {
namespace {

using test::ScopedEnv;

// Every test that touches the file system gets a machine of its own.
class ScratchTest : public test::TestMachine {
protected:
    // Joins a name onto this machine's home(); nothing is created, so the result may name a
    // missing file.
    std::string in_scratch(std::string_view name) const { return os::join(home(), name); }
};

TEST(NormalizePath, FoldsSeparatorsPrefixTrailingBackslashesAndCase) {
    struct Case {
        std::string_view path;
        std::string_view normalized;
    };
    const Case cases[] = {
        {"C:/Games/Zarvo/", R"(c:\games\zarvo)"},
        {R"(\\?\C:\X\\)", R"(c:\x)"},
        {"//?/C:/X", R"(c:\x)"},
        {R"(\\?\\\?\C:\X)", R"(c:\x)"},  // a repeated prefix
        {R"(C:\A\..\B)", R"(c:\a\..\b)"},  // nothing is resolved
        {R"(C:\)", "c:"},
        {R"(\\Server\Share)", R"(\\server\share)"},
        // Lower-casing covers every script, not only A to Z.
        {"C:\\ÀÉÎ\\ИГРЫ\\ΣΟΦΊΑ", "c:\\àéî\\игры\\σοφία"},
        {"C:\\ǄǅＡⅫ\U00010400", "c:\\ǆǆａⅻ\U00010428"},
        // One character may become two.
        {"C:\\\u0130X", "c:\\i\u0307x"},
        // A capital sigma ending a word is the final sigma; before ".TXT" it is not.
        {"C:\\ΟΔΟΣ\\ΟΔΟΣ.TXT", "c:\\οδος\\οδοσ.txt"},
        // An encoded unpaired surrogate or a stray byte compares as U+FFFD.
        {"C:\\a\xED\xA0\x80", "c:\\a\uFFFD"},
        {"C:\\A\xFF", "c:\\a\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_path(c.path), c.normalized) << c.path;
}

TEST(PathComparison, SamePathIsInsideAndSameOrInside) {
    struct Case {
        std::string_view path;
        std::string_view root;
        bool same;
        bool inside;
    };
    const Case cases[] = {
        {"C:/Games/Zarvo/", R"(c:\games\zarvo)", true, false},
        {R"(\\?\C:\X)", R"(C:\x)", true, false},
        {R"(C:\A\..\B)", R"(C:\B)", false, false},
        {R"(C:\Games\Zarvo)", R"(C:\Games)", false, true},
        {R"(C:\GAMES\Zarvo)", R"(c:\games\)", false, true},
        {R"(C:\Games)", R"(C:\Games)", true, false},
        {R"(C:\GamesX)", R"(C:\Games)", false, false},
        {R"(C:\Games)", R"(C:\Games\Zarvo)", false, false},
        {R"(D:\Any\Thing)", R"(D:\)", false, true},
        {R"(D:\Any)", R"(C:\)", false, false},
        {"C:\\Игры\\Zarvo", "c:\\игры", false, true},
    };
    // same_or_inside must equal the "or" of the other two results on every row, so the three
    // functions cannot drift apart.
    for (const Case& c : cases) {
        EXPECT_EQ(same_path(c.path, c.root), c.same) << c.path << " vs " << c.root;
        EXPECT_EQ(is_inside(c.path, c.root), c.inside) << c.path << " in " << c.root;
        EXPECT_EQ(same_or_inside(c.path, c.root), c.same || c.inside) << c.path << " vs " << c.root;
    }
    // An empty optional root contains nothing; the next lines pass an optional that owns its
    // string, and that root works like a view.
    EXPECT_FALSE(same_or_inside(R"(C:\Games)", std::nullopt));
    const std::optional<std::string> owned_root = R"(C:\Games)";
    EXPECT_TRUE(same_or_inside(R"(C:\Games\X)", owned_root));
}

TEST(AbsolutePath, OnlyARootThatNamesAFolderOfItsOwn) {
    const struct {
        std::string_view path;
        bool absolute;
    } cases[] = {
        {R"(C:\Users\me\AppData\Local)", true},
        {R"(C:\)", true},
        {"c:/users", true},
        {R"(\\server\share\data)", true},
        {R"(\\server\share)", true},
        {R"(\\?\C:\Users)", true},
        {R"(\\?\UNC\server\share\x)", true},
        {R"(\\?\Volume{1234}\x)", true},
        // Each of these takes its place from the current folder or drive.
        {"", false},
        {".", false},
        {R"(.\Local)", false},
        {R"(..\Local)", false},
        {"Local", false},
        {R"(\Users\me)", false},
        {"/Users/me", false},
        {"C:", false},
        {"C:Local", false},
        {R"(\\?\C:)", false},
        {R"(\\?\C:x)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_absolute_path(c.path), c.absolute) << c.path;
}

TEST(TrimRoutines, StripOnlyTheirCharactersAtTheEnds) {
    // The whole run of quotes at each end is stripped and inner quotes stay, so three quotes alone
    // become "". Quotes behind a leading or trailing space are not at the ends and stay.
    EXPECT_EQ(trim_quotes(R"(""C:\A "b" c""")"), R"(C:\A "b" c)");
    EXPECT_EQ(trim_quotes(R"(""")"), "");
    EXPECT_EQ(trim_quotes(R"( "x" )"), R"( "x" )");
    // Only the trailing run of backslashes goes; the leading pair of a UNC path is kept.
    EXPECT_EQ(trim_trailing_backslashes(R"(C:\a\\\)"), R"(C:\a)");
    EXPECT_EQ(trim_trailing_backslashes(R"(\\a\b)"), R"(\\a\b)");
}

// The rows show the rules. The empty name is reserved. A trailing dot or space is reserved, a
// leading space is not. The characters < > : " | ? * and controls below 0x20 are reserved, 0x7F is
// not. Device names (con, prn, aux, nul, com1-9, lpt1-9) are reserved in any case and with any
// extension. com0, com10 and full-width letters are not.
TEST(ReservedNames, RefuseWhatWindowsRefuses) {
    struct Case {
        std::string_view component;
        bool reserved;
    };
    const Case cases[] = {
        {"", true},
        {"Zarvo", false},
        {"Игры", false},
        {"a.b", false},
        {".config", false},
        {"name.", true},
        {"name ", true},
        {" name", false},
        {"a<b", true}, {"a>b", true}, {"a:b", true}, {"a\"b", true},
        {"a|b", true}, {"a?b", true}, {"a*b", true},
        {"a\x01z", true}, {"a\x1Fz", true}, {"tab\there", true},
        {"a\x7Fz", false},
        {"con", true}, {"CON", true}, {"Con.txt", true}, {"nul.tar.gz", true},
        {"prn", true}, {"aux", true}, {"com1", true}, {"COM9.log", true}, {"lpt1", true}, {"LPT9", true},
        {"nul .txt", true},            // the base name is trimmed
        {"\u3000aux\u00A0.txt", true},  // with Unicode white space too
        {"com0", false}, {"com10", false}, {"lpt0", false}, {"conx", false}, {"xcon", false},
        {"con_", false}, {"ｃｏｎ", false},  // full-width letters are other letters
    };
    // The quotes make leading and trailing blanks in a failing name visible.
    for (const Case& c : cases) EXPECT_EQ(is_reserved_name(c.component), c.reserved) << '"' << c.component << '"';
}

// Splitting on every backslash means a doubled, leading or trailing separator yields an empty
// piece, and an empty piece is reserved. "." and ".." are refused as pieces too.
TEST(ReservedNames, BadComponentChecksEveryPieceIncludingEmptyOnes) {
    struct Case {
        std::string_view text;
        bool bad;
    };
    const Case cases[] = {
        {R"(Games\Zarvo)", false},
        {R"(Games\\Zarvo)", true},
        {R"(Games\)", true},
        {R"(\Games)", true},
        {"", true},
        {R"(Games\.\Zarvo)", true},
        {R"(Games\..)", true},
        {R"(Games\aux\Zarvo)", true},
        {R"(a\b\c\d\e\LPT3.txt)", true},
    };
    for (const Case& c : cases) EXPECT_EQ(has_bad_component(c.text), c.bad) << c.text;
    // drive_tail drops the "C:\" and keeps the rest, which is empty for a bare drive root.
    EXPECT_EQ(drive_tail(R"(C:\Games\Zarvo)"), R"(Games\Zarvo)");
    EXPECT_EQ(drive_tail(R"(C:\)"), "");
}

TEST(SafeRelativePath, AcceptsOnlyPlainRelativeNames) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> result;
    };
    const Case cases[] = {
        {"Zarvo.exe", "Zarvo.exe"},
        {"bin/tool.exe", R"(bin\tool.exe)"},
        {R"(a\.\b)", R"(a\.\b)"},        // a passed-over "." stays in the text
        {R"(a\\b)", R"(a\\b)"},          // so does a doubled separator
        {"Данные/файл.txt", R"(Данные\файл.txt)"},
        {"", std::nullopt},
        {"C:Zarvo.exe", std::nullopt},
        {R"(C:\Zarvo.exe)", std::nullopt},
        {"a:b", std::nullopt},
        {R"(\Zarvo.exe)", std::nullopt},
        {"/Zarvo.exe", std::nullopt},
        {R"(\\server\share\x)", std::nullopt},
        {R"(\\?\C:\x)", std::nullopt},
        {R"(.\Zarvo.exe)", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {R"(a\..\b)", std::nullopt},
        {"a/../../b", std::nullopt},
        {"nul.txt", std::nullopt},
        {R"(bin\CON)", std::nullopt},
        {"name.", std::nullopt},
        {"name ", std::nullopt},
        {R"(dir \x)", std::nullopt},
        {"a|b", std::nullopt},
        {"a\x05", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> got = safe_relative_path(c.text);
        // The expected view is wrapped in an optional<string> so both sides of EXPECT_EQ have the
        // same type.
        if (c.result) {
            EXPECT_EQ(got, std::optional<std::string>(*c.result)) << c.text;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.text;
        }
    }
}

// What an owned entry names inside an install folder: a file reached through real
// folders only; a link as the last component is the entry itself.
TEST_F(ScratchTest, OwnedFilePathStaysInsideAndOutOfLinks) {
    const std::string root = dir("Установка");
    const std::string outside = dir("Elsewhere");
    write_file(os::join(outside, "keep.txt"), "outside");
    write_file(os::join(root, "bin\\tool.dll"), "inside");
    write_file(os::join(root, "saves\\world.dat"), "the user's");
    write_file(os::join(root, "readme.txt"), "a file used as a folder");
    // links is true only if both links were made: docs points at the outside folder and note.txt
    // at the outside file. The call for the folder passes true and the call for the file passes
    // false.
    const bool links = test::make_link(os::join(root, "docs"), outside, true) &&
                       test::make_link(os::join(root, "note.txt"), os::join(outside, "keep.txt"), false);
    const struct {
        const char* entry;
        bool found;
        bool needs_links;
    } cases[] = {
        {"bin\\tool.dll", true, false},
        {"bin/./tool.dll", true, false},
        {"new.txt", true, false},           // missing: the caller passes it over
        {"..\\Elsewhere\\keep.txt", false, false},
        {"saves", false, false},            // a folder of the user's
        {"missing\\x.txt", false, false},
        {"readme.txt\\x", false, false},
        {"docs\\keep.txt", false, true},   // through a link to a folder elsewhere
        {"docs", true, true},               // the link itself
        {"note.txt", true, true},
    };
    // Rows that need links are passed over when the links could not be made. Every path that is
    // returned must start with root followed by a backslash, so no result leads out of the install
    // folder.
    for (const auto& c : cases) {
        if (c.needs_links && !links) continue;
        const std::optional<std::string> got = owned_file_path(root, c.entry);
        EXPECT_EQ(got.has_value(), c.found) << c.entry << " -> " << got.value_or("<none>");
        if (got) EXPECT_TRUE(got->starts_with(root + "\\")) << *got;
    }
    // The skip comes after the loop, so the rows without links are still checked before the test
    // is reported as skipped.
    if (!links) GTEST_SKIP() << "this system cannot make symbolic links; the link cases were not tried";
}

// Index i is cast straight to PathProblem, so names[i] must be the name of the i-th enumerator.
// Reordering either the enum or this list fails the test.
TEST(PathProblemNames, FollowTheEnumOrder) {
    const std::string_view names[] = {"empty",   "notAbsolute", "network",      "driveRoot", "tooLong",
                                      "badName", "notAFolder",  "systemFolder", "insideData"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(path_problem_name(static_cast<PathProblem>(i)), names[i]);
    }
}

// Folders of a made-up profile, apart from the scratch folder, so that the context
// rules do not catch the scratch paths.
SetupContext profile_context() {
    SetupContext ctx;
    ctx.local_app_data = R"(C:\Profile\AppData\Local)";
    ctx.roaming_app_data = R"(C:\Profile\AppData\Roaming)";
    ctx.programs_dir = R"(C:\Profile\AppData\Roaming\Microsoft\Windows\Start Menu\Programs)";
    ctx.desktop_dir = R"(C:\Profile\Desktop)";
    // The trailing backslash on temp_dir shows that the rules compare normalized paths: the Temp
    // row typed without it is still refused.
    ctx.temp_dir = R"(C:\Profile\AppData\Local\Temp\)";
    return ctx;
}

using Validated = std::expected<std::string, PathProblem>;

// Concatenates piece n times; n of 0 gives "".
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Input is first trimmed of white space at both ends, including Unicode spaces and newlines.
// Separators are then folded and trailing ones dropped, and the cleaned text is returned. Problems
// are checked in order: empty, network (including \\?\), drive root, not absolute, too long, bad
// name, system folder, inside data.
TEST_F(ScratchTest, ValidateInstallDirTextRulesInOrder) {
    // With SystemRoot at C:\Windows, that folder and anything below it are refused, but
    // C:\WindowsApps shares only a prefix of text and passes.
    ScopedEnv system_root("SystemRoot", R"(C:\Windows)");
    const SetupContext ctx = profile_context();
    const auto ok = [](std::string_view s) { return Validated{std::string{s}}; };
    const auto no = [](PathProblem p) { return Validated{std::unexpected(p)}; };
    struct Case {
        std::string typed;
        Validated expected;
    };
    // The limit is 200 characters: "C:\" plus 197 letters passes and plus 198 is refused, even
    // when each letter is the two-byte "я". "C:\con\" plus 194 is 201 characters, so tooLong is
    // reported before the badName of "con". The context folders themselves are refused. Below
    // Desktop, Roaming and Local a new folder passes, but below Programs or Temp it does not. A
    // folder below Local\Zarvo is insideData, matched case-insensitively, though Local\Zarvo
    // itself passes.
    const Case cases[] = {
        {"  D:/Games/Zarvo/  ", ok(R"(D:\Games\Zarvo)")},
        {"\t\u3000D:\\Игры\\Zarvo\u00A0\n", ok("D:\\Игры\\Zarvo")},
        {"d:\\games\\x ", ok(R"(d:\games\x)")},  // a blank at the very end is trimmed first
        {"", no(PathProblem::empty)},
        {" \t ", no(PathProblem::empty)},
        {R"(\)", no(PathProblem::empty)},
        {"///", no(PathProblem::empty)},
        {R"(\\server\share)", no(PathProblem::network)},
        {R"(\\?\C:\Games)", no(PathProblem::network)},
        {"//server/share", no(PathProblem::network)},
        {"C:", no(PathProblem::driveRoot)},
        {R"(c:\)", no(PathProblem::driveRoot)},
        {"C:/", no(PathProblem::driveRoot)},
        {"C:foo", no(PathProblem::notAbsolute)},
        {R"(foo\bar)", no(PathProblem::notAbsolute)},
        {R"(\Games)", no(PathProblem::notAbsolute)},
        {R"(1:\Games)", no(PathProblem::notAbsolute)},
        {"Ж:\\Games", no(PathProblem::notAbsolute)},
        {"C", no(PathProblem::notAbsolute)},
        {"C:\\" + repeat("a", 197), ok("C:\\" + repeat("a", 197))},
        {"C:\\" + repeat("я", 197), ok("C:\\" + repeat("я", 197))},  // characters, not bytes
        {"C:\\" + repeat("a", 198), no(PathProblem::tooLong)},
        {"C:\\con\\" + repeat("a", 194), no(PathProblem::tooLong)},  // earlier rule wins
        {R"(C:\Games\\Zarvo)", no(PathProblem::badName)},
        {R"(C:\Games\.\Zarvo)", no(PathProblem::badName)},
        {R"(C:\Games\..\Zarvo)", no(PathProblem::badName)},
        {R"(C:\con)", no(PathProblem::badName)},
        {R"(C:\Games\CON.txt\Zarvo)", no(PathProblem::badName)},
        {R"(C:\Games\Zarvo.)", no(PathProblem::badName)},
        {R"(C:\Games.\Zarvo)", no(PathProblem::badName)},
        {R"(C:\Games \Zarvo)", no(PathProblem::badName)},
        {"C:\\Games\\Zarvo\u00A0\\", no(PathProblem::badName)},  // trimming again would drop it
        {"C:\\Games\\Zarvo\u3000\\\\ ", no(PathProblem::badName)},
        {"C:\\Games\u00A0\\Zarvo", ok("C:\\Games\u00A0\\Zarvo")},
        {R"(C:\Games|Zarvo)", no(PathProblem::badName)},
        {R"(C:\Games\a:b)", no(PathProblem::badName)},
        {R"(C:\Games\com0)", ok(R"(C:\Games\com0)")},
        {R"(C:\Games\conx)", ok(R"(C:\Games\conx)")},
        {R"(c:\windows)", no(PathProblem::systemFolder)},
        {R"(C:\Windows\Zarvo)", no(PathProblem::systemFolder)},
        {R"(C:\WindowsApps\Zarvo)", ok(R"(C:\WindowsApps\Zarvo)")},
        {R"(C:\Profile\AppData\Local)", no(PathProblem::systemFolder)},
        {R"(c:\profile\appdata\roaming\)", no(PathProblem::systemFolder)},
        {R"(C:\Profile\Desktop)", no(PathProblem::systemFolder)},
        {R"(C:\Profile\AppData\Local\Temp)", no(PathProblem::systemFolder)},
        {R"(C:\Profile\AppData\Roaming\Microsoft\Windows\Start Menu\Programs)", no(PathProblem::systemFolder)},
        {R"(C:\Profile\Desktop\Zarvo)", ok(R"(C:\Profile\Desktop\Zarvo)")},
        {R"(C:\Profile\AppData\Roaming\Zarvo)", ok(R"(C:\Profile\AppData\Roaming\Zarvo)")},
        {R"(C:\Profile\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Zarvo)", no(PathProblem::systemFolder)},
        {R"(C:\Profile\AppData\Local\Temp\Zarvo)", no(PathProblem::systemFolder)},
        {R"(C:\Profile\AppData\Local\Zarvo)", ok(R"(C:\Profile\AppData\Local\Zarvo)")},
        {R"(C:\Profile\AppData\Local\zarvo\bin)", no(PathProblem::insideData)},
        {R"(C:\Profile\AppData\Local\Programs\Zarvo)", ok(R"(C:\Profile\AppData\Local\Programs\Zarvo)")},
    };
    for (const Case& c : cases) EXPECT_EQ(validate_install_dir(c.typed, ctx), c.expected) << '"' << c.typed << '"';
}

// With SystemRoot unset there is no Windows folder to compare against, so C:\Windows\Zarvo is
// accepted.
TEST_F(ScratchTest, ValidateInstallDirWithoutSystemRootSkipsTheWindowsRule) {
    ScopedEnv system_root("SystemRoot", std::nullopt);
    EXPECT_EQ(validate_install_dir(R"(C:\Windows\Zarvo)", profile_context()), Validated{R"(C:\Windows\Zarvo)"});
}

// An existing file is notAFolder, with or without a trailing backslash. An existing folder passes,
// and so does a missing folder inside it. The ASSERTs stop the test if the scratch file or folder
// could not be made.
TEST_F(ScratchTest, ValidateInstallDirProbesTheFileSystem) {
    const std::string file = in_scratch("Zarvo.exe");
    ASSERT_TRUE(os::write_file(file, "MZ"));
    const std::string folder = in_scratch("Игры");
    ASSERT_TRUE(os::create_dir(folder));
    const SetupContext ctx = profile_context();

    EXPECT_EQ(validate_install_dir(file, ctx), Validated{std::unexpected(PathProblem::notAFolder)});
    EXPECT_EQ(validate_install_dir(file + R"(\)", ctx), Validated{std::unexpected(PathProblem::notAFolder)});
    EXPECT_EQ(validate_install_dir(folder, ctx), Validated{folder});
    EXPECT_EQ(validate_install_dir(folder + R"(\Новая папка)", ctx), Validated{folder + R"(\Новая папка)"});
}

TEST_F(ScratchTest, NearestExistingAncestorAndFreeSpace) {
    const std::string folder = in_scratch("Папка");
    ASSERT_TRUE(os::create_dir(folder));
    ASSERT_TRUE(os::write_file(in_scratch("file.txt"), "x"));
    // A missing path far beyond the old 260-character limit, in a non-Latin script.
    std::string deep = folder;
    // Each piece "\каталог-N" is at least 17 bytes in UTF-8 (16 for the backslash, seven two-byte
    // letters and the dash, plus a digit), so 30 pieces give more than 500 bytes and the size
    // check holds with room to spare.
    for (int i = 0; i < 30; ++i) deep += R"(\каталог-)" + std::to_string(i);
    ASSERT_GT(deep.size(), 300u);

    struct Case {
        std::string path;
        std::optional<std::string> ancestor;
    };
    // The walk upward stops at the first existing folder. A file on the way is passed over, so
    // file.txt\below ends at home(). A drive that does not exist gives nullopt.
    const Case cases[] = {
        {home(), home()},
        {folder, folder},
        {deep, folder},
        {in_scratch(R"(file.txt\below)"), home()},  // a file is not a folder
        {R"(Q:\Missing\Drive)", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(nearest_existing_ancestor(c.path), c.ancestor) << c.path;

    // free_space answers for a path that does not exist yet, but not for one on a missing drive.
    const std::optional<std::uint64_t> free = free_space(deep);
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_EQ(free_space(R"(Q:\Missing\Drive)"), std::nullopt);

    EXPECT_TRUE(path_exists(folder));
    EXPECT_TRUE(path_exists(in_scratch("file.txt")));
    // The deep path was never created; only its ancestors exist.
    EXPECT_FALSE(path_exists(deep));
}

}  // namespace
}  // namespace zarvo

/*
 * Table-driven tests of the setup program's command-line parser and its console check. Each row
 * pairs an argument list and the running executable's path with either an expected Mode or an
 * error text. The test runs parse_command_line on the row and compares a readable rendering built
 * by describe as well as the values themselves, so a failure shows which fields differ. Two
 * further tests check that an unknown argument holding an invalid byte sequence is reported with a
 * replacement character, and that console_requested finds a silent switch in any argument
 * position.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvo {
namespace {

using Args = std::vector<std::string>;
using Result = std::expected<Mode, std::string>;

// Default executable path for a row. Its file name is not an uninstaller name, so rows that keep
// it exercise install parsing, while the uninstall-by-name rows replace it.
constexpr std::string_view kSetup = "C:\\Users\\user\\Downloads\\zarvo-setup.exe";

// Wraps error text as a failed Result, so the table can hold errors and modes in one column.
Result err(std::string_view text) { return std::unexpected(std::string(text)); }

// One table row. name is printed with every failed expectation, and exe falls back to kSetup when
// a row omits it.
struct Case {
    const char* name;
    Args args;
    Result expected;
    std::string_view exe = kSetup;
};

std::string describe(const Result& r) {
    if (!r) return "error \"" + r.error() + "\"";
    return std::visit(
        [](const auto& m) -> std::string {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, cli::Install>) {
                return "Install{silent=" + std::to_string(m.silent) + ", dir=" + m.dir.value_or("<none>") + "}";
            } else if constexpr (std::is_same_v<M, cli::Uninstall>) {
                return "Uninstall{silent=" + std::to_string(m.silent) +
                       ", delete_data=" + std::to_string(m.delete_data) + "}";
            } else if constexpr (std::is_same_v<M, cli::Finish>) {
                return "Finish{pid=" + std::to_string(m.pid) + ", dir=" + m.dir.value_or("<none>") +
                       ", webview=" + m.webview.value_or("<none>") + "}";
            } else {
                return "VerifyPayload";
            }
        },
        *r);
}

// The rows pin down these rules. Pieces of a /D= folder are rejoined with one blank each, so an
// empty piece gives "C:\A  B". The folder takes every later argument, so a /S after it does not
// count. A file named uninstall.exe in any case, with either slash, selects uninstall. --dir
// consumes the next argument whatever it is, and --finish needs --wait-pid, after which other
// switches are ignored. --verify-payload ends parsing, so only errors before it count. wait-pid
// accepts a plus sign and leading zeros, up to 4294967295.
const Case kCases[] = {
    // Modes.
    {"empty line is the interactive install", {}, cli::Install{}},
    {"silent install", {"/S"}, cli::Install{true, {}}},
    {"lower-case switches", {"/s", "/d=C:\\Games"}, cli::Install{true, "C:\\Games"}},
    {"unquoted folder with spaces is joined",
     {"/S", "/D=C:\\Program", "Files\\Zarvo"},
     cli::Install{true, "C:\\Program Files\\Zarvo"}},
    {"quoted folder loses its quotes",
     {"/S", "/D=\"C:\\Program Files\\Zarvo\""},
     cli::Install{true, "C:\\Program Files\\Zarvo"}},
    {"folder as the next argument", {"/S", "/D=", "C:\\Games"}, cli::Install{true, "C:\\Games"}},
    {"empty arguments inside the folder keep their separators", {"/S", "/D=C:\\A", "", "B"}, cli::Install{true, "C:\\A  B"}},
    {"inner quotes stay, white space inside quotes stays",
     {"/S", "/D=\u00a0\"\" C:\\a\"b \"\t"},
     cli::Install{true, " C:\\a\"b "}},
    {"non-ASCII folder", {"/S", "/D=C:\\Игры\\Zarvo"}, cli::Install{true, "C:\\Игры\\Zarvo"}},
    {"interactive uninstall", {"--uninstall"}, cli::Uninstall{false, false}},
    {"silent uninstall with data", {"--delete-data", "/S", "--uninstall"}, cli::Uninstall{true, true}},
    {"uninstall by file name", {}, cli::Uninstall{false, false}, "C:\\Apps\\Zarvo\\UNINSTALL.EXE"},
    {"uninstall by name, forward slash", {"/S"}, cli::Uninstall{true, false}, "C:/Apps/Zarvo/Uninstall.exe"},
    {"a longer name is no uninstaller", {}, cli::Install{}, "C:\\Apps\\Zarvo\\uninstall (1).exe"},
    {"a name with a prefix is no uninstaller", {}, cli::Install{}, "C:\\Apps\\Zarvo\\xuninstall.exe"},
    {"cleanup run", {"--finish", "--wait-pid", "1234"}, cli::Finish{1234, {}, {}}},
    {"cleanup run ignores the other switches",
     {"--finish", "--wait-pid", "1234", "--uninstall", "--delete-data", "/D=C:\\X"},
     cli::Finish{1234, {}, {}}},
    {"cleanup run with folders, later values replace earlier ones",
     {"--dir", "C:\\Old", "--webview", "-w", "--wait-pid", "1", "--finish", "--dir", "/Папка", "--wait-pid", "+42"},
     cli::Finish{42, "/Папка", "-w"}},
    {"wait-pid with leading zeros", {"--finish", "--wait-pid", "0042"}, cli::Finish{42, {}, {}}},
    {"largest process id", {"--finish", "--wait-pid", "4294967295"}, cli::Finish{4294967295u, {}, {}}},
    {"wait-pid alone is an interactive install", {"--wait-pid", "7"}, cli::Install{}},
    {"dir alone is an interactive install", {"--dir", "C:\\X"}, cli::Install{}},
    {"dir takes the next argument whatever it is", {"--dir", "--finish"}, cli::Install{}},
    {"verify-payload ignores what follows", {"--verify-payload", "--bogus"}, cli::VerifyPayload{}},
    {"verify-payload drops an unfinished cleanup run", {"--finish", "--verify-payload"}, cli::VerifyPayload{}},
    {"verify-payload drops a bad combination", {"--delete-data", "--verify-payload"}, cli::VerifyPayload{}},

    // Errors.
    {"unknown argument", {"--bogus"}, err("неизвестный аргумент: --bogus")},
    {"long options are case-sensitive", {"--Finish"}, err("неизвестный аргумент: --Finish")},
    {"upper-case uninstall is unknown", {"--UNINSTALL"}, err("неизвестный аргумент: --UNINSTALL")},
    {"empty argument", {""}, err("неизвестный аргумент: ")},
    {"three-letter silent switch", {"/SS"}, err("неизвестный аргумент: /SS")},
    {"unknown before verify-payload", {"--bogus", "--verify-payload"}, err("неизвестный аргумент: --bogus")},
    {"the first error wins", {"--bogus", "--finish"}, err("неизвестный аргумент: --bogus")},
    {"dir without value", {"--dir"}, err("--dir: нет значения")},
    {"webview without value", {"--finish", "--webview"}, err("--webview: нет значения")},
    {"wait-pid without value", {"--wait-pid"}, err("--wait-pid: нет значения")},
    {"wait-pid too large", {"--finish", "--wait-pid", "4294967296"}, err("--wait-pid: не число")},
    {"wait-pid negative", {"--wait-pid", "-1"}, err("--wait-pid: не число")},
    {"wait-pid lone plus", {"--wait-pid", "+"}, err("--wait-pid: не число")},
    {"wait-pid lone minus", {"--wait-pid", "-"}, err("--wait-pid: не число")},
    {"wait-pid empty", {"--wait-pid", ""}, err("--wait-pid: не число")},
    {"wait-pid with a blank", {"--wait-pid", " 42"}, err("--wait-pid: не число")},
    {"wait-pid with a letter", {"--wait-pid", "42a"}, err("--wait-pid: не число")},
    {"wait-pid non-ASCII digit", {"--wait-pid", "４２"}, err("--wait-pid: не число")},
    {"bad wait-pid ends before verify-payload", {"--wait-pid", "x", "--verify-payload"}, err("--wait-pid: не число")},
    {"empty folder", {"/S", "/D="}, err("/D= без пути")},
    {"folder of spaces", {"/S", "/D=", " ", "\t"}, err("/D= без пути")},
    {"folder of quotes", {"/S", "/D=\"\"\""}, err("/D= без пути")},
    {"finish without pid", {"--finish", "--dir", "C:\\X"}, err("--finish: нужен --wait-pid")},
    {"uninstall with a folder", {"--uninstall", "/S", "/D=C:\\X"}, err("/D= не применяется при удалении")},
    {"uninstaller name with a folder", {"/S", "/D=C:\\X"}, err("/D= не применяется при удалении"),
     "C:\\Apps\\uninstall.exe"},
    {"delete-data without silent", {"--uninstall", "--delete-data"}, err("--delete-data только вместе с /S")},
    {"delete-data on install", {"--delete-data"}, err("--delete-data только при удалении")},
    {"delete-data on silent install", {"/S", "--delete-data"}, err("--delete-data только при удалении")},
    {"folder without silent", {"/D=C:\\Games"}, err("/D= только вместе с /S")},
    {"a later /S belongs to the folder", {"/D=C:\\Games", "/S"}, err("/D= только вместе с /S")},
};

// Each row is parsed with its own exe path. The describe comparison gives a readable difference,
// and the direct comparison still catches any difference the rendering does not show.
TEST(ParseCommandLine, Cases) {
    for (const Case& c : kCases) {
        const Result got = parse_command_line(c.args, c.exe);
        EXPECT_EQ(describe(got), describe(c.expected)) << c.name;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// The bytes after "--x" must come out as a single U+FFFD in the message. Both sides go through
// describe, so the expected text is built the same way as the actual one.
TEST(ParseCommandLine, UnknownArgumentIsShownAsValidText) {
    // An unpaired surrogate kept as WTF-8 must not reach the console or a message box.
    const Args args{"--x\xED\xA0\x80"};
    EXPECT_EQ(describe(parse_command_line(args, kSetup)), describe(err("неизвестный аргумент: --x\uFFFD")));
}

// console_requested counts only an argument equal to /S in either letter case. A longer switch, a
// bare S, a trailing blank or a dash prefix does not count. It still sees /S after an unknown
// argument, where the parser fails, and after /D=, where the parser would take it into the folder.
TEST(ConsoleRequested, SeesSilentSwitchAnywhere) {
    const struct {
        Args args;
        bool expected;
    } cases[] = {
        {{}, false},
        {{"/S"}, true},
        {{"/s"}, true},
        {{"--bogus", "/s"}, true},
        {{"/D=C:\\Games", "/S"}, true},  // also inside the words "/D=" takes
        {{"/SS", "S", "/S ", "-S"}, false},
    };
    for (const auto& c : cases) {
        // The rows have no names, so the whole argument list is printed to identify a failure.
        EXPECT_EQ(console_requested(c.args), c.expected) << ::testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace zarvo

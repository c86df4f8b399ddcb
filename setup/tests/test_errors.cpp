/*
 * Tests SetupError, the engine's error type. It checks how an IoError from a step is classified,
 * the key, exit code and JSON each code yields, and the at_step adapter from IoResult to
 * SetupResult. It also checks that the README's exit code table matches the codes the program can
 * end with. That check reads the file named by ZARVO_README, which the build must define, and
 * collects its table rows into a map keyed by exit code. It then compares the map both ways
 * against one error of each payload kind and against the run's own exit constants.
 */
#include "engine/errors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/gui.hpp"
#include "app/run_setup.hpp"
#include "engine/fatal.hpp"

#ifndef ZARVO_README
#error "ZARVO_README names the repository's README.md"
#endif

namespace zarvo {
namespace {

// Access denied as a Windows sockets error code; it must classify like the plain Win32
// access-denied code.
constexpr std::int32_t kWsaAccessDenied = 10013;

IoError os_error(std::int32_t code) { return IoError::from_os(code); }

TEST(SetupErrorFromIo, ClassifiesByCodeThenKind) {
    const std::string exe = R"(C:\Apps\Zarvo\Zarvo.exe)";
    struct Case {
        const char* what;
        IoError error;
        SetupError expected;
    };
    // Sharing and lock violations give file_locked, and both disk-full codes give
    // not_enough_disk(0, 0). Access-denied codes, or the permission_denied kind with no code, give
    // no_write_access. Anything else becomes an io error at the same step whose detail is the
    // path, a colon and the error's text.
    const Case cases[] = {
        {"sharing violation", os_error(win32_error::sharing_violation), SetupError::file_locked(exe)},
        {"lock violation", os_error(win32_error::lock_violation), SetupError::file_locked(exe)},
        {"disk full", os_error(win32_error::disk_full), SetupError::not_enough_disk(0, 0)},
        {"handle disk full", os_error(win32_error::handle_disk_full), SetupError::not_enough_disk(0, 0)},
        {"access denied", os_error(win32_error::access_denied), SetupError::no_write_access(exe)},
        {"socket access denied", os_error(kWsaAccessDenied), SetupError::no_write_access(exe)},
        {"denied without a code", IoError::custom(IoKind::permission_denied, "refused"),
         SetupError::no_write_access(exe)},
        // The code decides before the kind does.
        {"locked and denied", IoError{IoKind::permission_denied, win32_error::sharing_violation, "x"},
         SetupError::file_locked(exe)},
        {"full and denied", IoError{IoKind::permission_denied, win32_error::disk_full, "x"},
         SetupError::not_enough_disk(0, 0)},
        // A registry failure carries an HRESULT, which is not the plain Win32 code.
        {"registry HRESULT", IoError{IoKind::other, hresult_from_win32(win32_error::access_denied), "denied"},
         SetupError::io("files", exe + ": denied")},
        {"program's own error", IoError::custom(IoKind::invalid_data, "bad header"),
         SetupError::io("files", exe + ": bad header")},
    };
    // from_io takes the step, the path involved and the error. Comparing whole SetupErrors also
    // checks that the path is carried into the chosen code.
    for (const Case& c : cases) EXPECT_EQ(SetupError::from_io("files", exe, c.error), c.expected) << c.what;
}

TEST(SetupErrorFromIo, OtherOsErrorsKeepStepPathAndSystemText) {
    const IoError error = os_error(win32_error::path_not_found);
    const SetupError e = SetupError::from_io("folder", R"(D:\X)", error);
    ASSERT_EQ(e.code(), SetupError::Code::io);
    const auto& io = std::get<SetupError::Io>(e.payload());
    EXPECT_EQ(io.step, "folder");
    // The detail is the path, a colon and a space, the system message for the code, then the
    // numeric code in parentheses.
    EXPECT_EQ(io.detail, R"(D:\X: )" + os::system_message(win32_error::path_not_found) + " (os error 3)");
    // Keeps the previous check from passing on an empty system message.
    EXPECT_FALSE(os::system_message(win32_error::path_not_found).empty());
    EXPECT_EQ(e.exit_code(), 1);
    EXPECT_EQ(e.key(), "error.io");
}

TEST(SetupErrorFromIo, UnpairedSurrogatesInPathsBecomeReplacementCharacters) {
    const std::string path = "C:\\Игры\\a\xED\xA0\x80z";  // WTF-8 for a lone U+D800
    const std::string shown = "C:\\Игры\\a\uFFFDz";
    // Each result that carries a path, and the JSON of installed_elsewhere, shows the lone
    // surrogate as U+FFFD; the rest of the path, Cyrillic included, is unchanged.
    EXPECT_EQ(SetupError::from_io("files", path, os_error(win32_error::sharing_violation)),
              SetupError::file_locked(shown));
    EXPECT_EQ(SetupError::from_io("files", path, os_error(win32_error::access_denied)),
              SetupError::no_write_access(shown));
    EXPECT_EQ(SetupError::from_io("files", path, IoError::custom(IoKind::other, "x")),
              SetupError::io("files", shown + ": x"));
    EXPECT_EQ(SetupError::installed_elsewhere(path).to_json(),
              "{\"code\":\"installedElsewhere\",\"path\":\"C:\\\\Игры\\\\a\uFFFDz\"}");
}

TEST(SetupError, KeysExitCodesAndJson) {
    struct Case {
        SetupError error;
        std::string_view key;
        int exit_code;
        std::string_view json;
    };
    // not_enough_disk(0, 0) keeps the notEnoughDisk JSON but takes the error.diskFull key. Sizes
    // up to UINT64_MAX and pids up to 4294967295 print as full integers.
    const Case cases[] = {
        {SetupError::invalid_path(PathProblem::tooLong), "error.invalidPath", 7,
         R"({"code":"invalidPath","problem":"tooLong"})"},
        {SetupError::invalid_path(PathProblem::insideData), "error.invalidPath", 7,
         R"({"code":"invalidPath","problem":"insideData"})"},
        {SetupError::installed_elsewhere(R"(D:\Games\Zarvo)"), "error.installedElsewhere", 7,
         R"({"code":"installedElsewhere","path":"D:\\Games\\Zarvo"})"},
        {SetupError::zarvo_running({}), "error.zarvoRunning", 3, R"({"code":"zarvoRunning","pids":[]})"},
        {SetupError::zarvo_running({4242, 7, 4294967295u}), "error.zarvoRunning", 3,
         R"({"code":"zarvoRunning","pids":[4242,7,4294967295]})"},
        {SetupError::no_write_access(R"(C:\Program Files\Zarvo)"), "error.noWriteAccess", 4,
         R"({"code":"noWriteAccess","path":"C:\\Program Files\\Zarvo"})"},
        {SetupError::not_enough_disk(16'777'216, 0), "error.notEnoughDisk", 5,
         R"({"code":"notEnoughDisk","need":16777216,"free":0})"},
        {SetupError::not_enough_disk(UINT64_MAX, UINT64_MAX - 1), "error.notEnoughDisk", 5,
         R"({"code":"notEnoughDisk","need":18446744073709551615,"free":18446744073709551614})"},
        {SetupError::not_enough_disk(0, 0), "error.diskFull", 5, R"({"code":"notEnoughDisk","need":0,"free":0})"},
        {SetupError::corrupt_payload(), "error.corruptPayload", 6, R"({"code":"corruptPayload"})"},
        {SetupError::cancelled(), "error.cancelled", 9, R"({"code":"cancelled"})"},
        {SetupError::file_locked(R"(C:\Apps\Zarvo\Zarvo.exe)"), "error.fileLocked", 3,
         R"({"code":"fileLocked","path":"C:\\Apps\\Zarvo\\Zarvo.exe"})"},
        {SetupError::not_installed(), "error.notInstalled", 10, R"({"code":"notInstalled"})"},
        {SetupError::already_running(), "error.alreadyRunning", 8, R"({"code":"alreadyRunning"})"},
        {SetupError::io("internal", "internal error"), "error.io", 1,
         R"({"code":"io","step":"internal","detail":"internal error"})"},
        // Quotes, backslashes and control characters are escaped; other text stays UTF-8.
        {SetupError::io("manifest", "C:\\\"Игры\"/x\n\t\x01\x1f\x7f"), "error.io", 1,
         "{\"code\":\"io\",\"step\":\"manifest\",\"detail\":\"C:\\\\\\\"Игры\\\"/x\\n\\t\\u0001\\u001f\x7f\"}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.key(), c.key) << c.json;
        EXPECT_EQ(c.error.exit_code(), c.exit_code) << c.json;
        EXPECT_EQ(c.error.to_json(), c.json);
    }
}

TEST(SetupError, JsonStringsRoundTripEveryControlCharacter) {
    std::string text;
    // Every byte from 0 to 0x7f, followed by two-, three- and four-byte UTF-8 text, goes into the
    // path. A standard JSON parser must give the same string back, in an object holding only code
    // and path.
    for (int c = 0; c < 0x80; ++c) text.push_back(static_cast<char>(c));
    text += "ЖΣ€\U0001F600";
    const nlohmann::json parsed = nlohmann::json::parse(SetupError::no_write_access(text).to_json());
    EXPECT_EQ(parsed.at("path").get<std::string>(), text);
    EXPECT_EQ(parsed.size(), 2u);
}

TEST(SetupError, StepAdapterPassesSuccessAndClassifiesFailure) {
    // at_step passes a success value through unchanged and turns a failure into the SetupError
    // that from_io gives for that step and subject.
    const SetupResult<int> ok = at_step(IoResult<int>{42}, step::extract, "Zarvo.exe");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, 42);
    EXPECT_TRUE(at_step(IoResult<>{}, step::registry, "HKCU").has_value());

    const SetupResult<> failed = at_step(IoResult<>{io_fail(IoError::from_os(win32_error::disk_full))},
                                         step::extract, "Zarvo.exe");
    ASSERT_FALSE(failed.has_value());
    // A disk-full OS error becomes not_enough_disk(0, 0), hence the diskFull key.
    EXPECT_EQ(failed.error().key(), "error.diskFull");
    const SetupResult<int> denied =
        at_step(IoResult<int>{io_fail(IoError::from_os(win32_error::access_denied))}, step::registry, "HKCU");
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error(), SetupError::no_write_access("HKCU"));
}

// The rows of the README's table of exit codes ("| exit code | ..."), each whole line
// under its code.
std::map<int, std::string> readme_exit_code_rows() {
    std::ifstream in(ZARVO_README, std::ios::binary);
    EXPECT_TRUE(in.good()) << ZARVO_README;
    std::map<int, std::string> rows;
    bool in_table = false;
    for (std::string line; std::getline(in, line);) {
        if (!in_table) {
            // Lines up to and including the header are skipped. After the header, the first line
            // that does not start with | ends the table, so only the first such table is read.
            in_table = line.starts_with("| exit code |");
            continue;
        }
        if (!line.starts_with("|")) break;
        // The separator row under the header holds no code.
        if (line.starts_with("|---")) continue;
        // The code starts at the first character that is neither | nor a space. A line made only
        // of those characters is clamped to its end, so from_chars gets an empty range and fails.
        const char* first = line.data() + std::min(line.find_first_not_of("| "), line.size());
        int code = -1;
        const auto [end, ec] = std::from_chars(first, line.data() + line.size(), code);
        // A row counts only if a number is followed by a space; for example, a row starting "| 7
        // |" gives code 7.
        EXPECT_TRUE(ec == std::errc{} && *end == ' ') << "a row without its code: " << line;
        // emplace refuses a code already in the map, so a second row for one code is reported and
        // the first row is kept.
        EXPECT_TRUE(rows.emplace(code, line).second) << "a code with two rows: " << line;
    }
    return rows;
}

// The README's table has one row for every code the program ends with and none for any
// other: each engine error's tag stands in the row of its exit code and in no other,
// and each of the run's own codes has the row that says what ends with it.
TEST(ExitCodeTable, ReadmeRowsAreTheProgramsCodes) {
    const std::map<int, std::string> rows = readme_exit_code_rows();
    ASSERT_FALSE(rows.empty()) << "no table of exit codes in " << ZARVO_README;

    std::set<int> program_codes;
    // One error of each payload kind. The size check below compares the distinct codes with the
    // variant's alternatives, so a new kind fails the test until it is listed here.
    const SetupError one_of_each[] = {
        SetupError::invalid_path(PathProblem::driveRoot),
        SetupError::installed_elsewhere("D:\\Zarvo"),
        SetupError::zarvo_running({}),
        SetupError::no_write_access("C:\\"),
        SetupError::not_enough_disk(1, 0),
        SetupError::corrupt_payload(),
        SetupError::cancelled(),
        SetupError::file_locked("C:\\x"),
        SetupError::not_installed(),
        SetupError::already_running(),
        SetupError::io("files", "x"),
    };
    std::set<SetupError::Code> seen;
    for (const SetupError& error : one_of_each) {
        seen.insert(error.code());
        program_codes.insert(error.exit_code());
        const std::string tag = "`" + std::string(error.tag()) + "`";
        for (const auto& [code, row] : rows) {
            // A tag must appear in its own code's row and in no other row, although one row can
            // hold several tags; zarvo_running and file_locked both end with 3.
            EXPECT_EQ(row.find(tag) != std::string::npos, code == error.exit_code())
                << tag << " (exit code " << error.exit_code() << ") in the row " << row;
        }
    }
    EXPECT_EQ(seen.size(), std::variant_size_v<SetupError::Payload>) << "an engine error is missing above";

    // Exit codes the run itself ends with, apart from engine errors, each paired with words its
    // README row must contain.
    const struct {
        int code;
        std::string_view row_says;
    } run_codes[] = {
        {0, "success"},
        {kExitFolderUnresolved, "cannot be resolved"},
        {kExitWindowFailed, "window that cannot be built"},
        {kExitBadCommandLine, "bad command line"},
        {kExitAnotherSetupRuns, "another setup"},
        {kExitWebView2Unavailable, "WebView2 runtime"},
        {kFatalExitCode, "internal error"},
    };
    for (const auto& run : run_codes) {
        program_codes.insert(run.code);
        const auto row = rows.find(run.code);
        if (row == rows.end()) {
            ADD_FAILURE() << "no row for exit code " << run.code << " (" << run.row_says << ")";
            continue;
        }
        EXPECT_NE(row->second.find(run.row_says), std::string::npos) << run.row_says << " in the row " << row->second;
    }

    std::set<int> documented;
    for (const auto& [code, row] : rows) documented.insert(code);
    // Checks both directions: every documented code is one the program ends with, and every code
    // the program ends with is documented.
    EXPECT_EQ(documented, program_codes);
}

}  // namespace
}  // namespace zarvo

/*
 * Tests the console side of setup: localized error lines, reporting an error to standard error
 * with its exit code, printing filled dictionary texts, writing lines that stay valid UTF-8, the
 * non-Windows message box twin and the one-pass detail placeholder. Every output test runs its
 * code through captured. For the length of one callback, captured points the real standard handle
 * or descriptor at a temporary file, then puts the stream back and reads the file. The bytes
 * checked are therefore exactly what a caller who redirected the stream would receive, and no
 * state outlives a single capture.
 */
#include "app/console.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "app/message_box.hpp"
#include "os/console.hpp"
#include "os/env.hpp"
#include "os/text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zarvo {
namespace {

// Bytes in one MiB. The disk-size cases are built from it so the rounding up to whole MiB can be
// traced: 9 MiB plus one byte shows as 10 MB.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Reads the whole file as raw bytes. Binary mode keeps line feeds untranslated, so a test can
// demand exactly one trailing line feed. A file that cannot be opened yields an empty string.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `write` with the standard stream sent to a fresh file, as a caller's redirection
// would, and returns the bytes that arrived in the file.
std::string captured(os::StdStream stream, const std::function<void()>& write) {
    // The name joins the process id, the running test's name and the stream. A capture of err and
    // a nested capture of out inside the same test therefore write to different files.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("zarvo-console-" + std::to_string(os::current_process_id()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                        (stream == os::StdStream::out ? "-out" : "-err"));
#ifdef _WIN32
    const DWORD id = stream == os::StdStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    // The previous handle is kept so it can be put back after write runs. Without the restore,
    // every later test would write into a file that has been deleted.
    const HANDLE saved = GetStdHandle(id);
    // CREATE_ALWAYS truncates a leftover file of the same name, so the bytes read back come only
    // from this write.
    const HANDLE h = CreateFileW(file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    SetStdHandle(id, h);
    write();
    SetStdHandle(id, saved);
    // The file handle is closed only after the old handle is restored, so the standard handle
    // never refers to a closed handle.
    CloseHandle(h);
#else
    const int fd = stream == os::StdStream::out ? STDOUT_FILENO : STDERR_FILENO;
    // dup keeps a second descriptor to whatever the stream pointed at, because dup2 below closes
    // the stream's slot before reusing it.
    const int saved = dup(fd);
    const int h = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(h, 0);
    // dup2 makes the stream's own descriptor number refer to the file. Code that writes to the raw
    // descriptor is captured too, not only writes through C++ streams.
    dup2(h, fd);
    write();
    dup2(saved, fd);
    close(h);
    // The saved duplicate is closed as well; otherwise each capture would leave one descriptor
    // open.
    close(saved);
#endif
    // The file is read and removed only after its write handle is closed.
    std::string bytes = read_all(file);
    std::filesystem::remove(file);
    return bytes;
}

// Every code's line in English and Russian. Paths with backslashes and non-ASCII text must pass
// through unchanged, and not_enough_disk(0, 0) must read as the disk-ran-out text rather than a
// comparison of sizes.
TEST(ErrorLine, ComposesTheTextOfEveryCode) {
    const struct {
        SetupError error;
        const char* en;
        const char* ru;
    } cases[] = {
        {SetupError::invalid_path(PathProblem::driveRoot),
         "This folder can't be used. Zarvo can't be installed in the root of a drive.",
         "Эта папка не подходит. Нельзя ставить в корень диска."},
        {SetupError::invalid_path(PathProblem::insideData),
         "This folder can't be used. This folder is inside Zarvo's data. Choose another one.",
         "Эта папка не подходит. Эта папка находится внутри данных Zarvo. Выберите другую."},
        {SetupError::installed_elsewhere("D:\\Игры\\Zarvo"),
         "Zarvo is already installed in D:\\Игры\\Zarvo. Update it there or uninstall it first.",
         "Zarvo уже установлен в папке D:\\Игры\\Zarvo. Обновите его там или сначала удалите."},
        {SetupError::zarvo_running({12, 34}), "Zarvo is running. Close it and try again.",
         "Zarvo сейчас запущен. Закройте его и попробуйте снова."},
        {SetupError::no_write_access("C:\\Program Files\\Zarvo"),
         "No permission to write to C:\\Program Files\\Zarvo. Choose another folder.",
         "Нет прав на запись: C:\\Program Files\\Zarvo. Выберите другую папку."},
        // Sizes are whole MiB rounded up; "{free}" is filled after "{need}".
        {SetupError::not_enough_disk(47 * kMiB, 9 * kMiB + 1),
         "47 MB is needed and 10 MB is free. Free up some space or choose another drive.",
         "Нужно 47 МБ, а свободно 10 МБ. Освободите место или выберите другой диск."},
        {SetupError::not_enough_disk(0, 0),
         "The disk ran out of space while writing. Free up some space and try again.",
         "Место на диске закончилось во время записи. Освободите место и попробуйте снова."},
        {SetupError::cancelled(), "Setup was cancelled.", "Установка отменена."},
        {SetupError::file_locked("C:\\Apps\\Zarvo\\Zarvo.exe"),
         "Another program is using C:\\Apps\\Zarvo\\Zarvo.exe. Close it and try again.",
         "Файл занят другой программой: C:\\Apps\\Zarvo\\Zarvo.exe. Закройте её и попробуйте снова."},
        {SetupError::not_installed(), "Zarvo wasn't found in this folder.", "Zarvo в этой папке не найден."},
        {SetupError::already_running(), "Zarvo Setup is already running.", "Установщик Zarvo уже запущен."},
        // The step stays out of the line.
        {SetupError::io("folder", "D:\\X: not found (os error 3)"), "Something went wrong: D:\\X: not found (os error 3)",
         "Что-то пошло не так: D:\\X: not found (os error 3)"},
        {internal_error(), "Something went wrong: internal error", "Что-то пошло не так: internal error"},
    };
    // Each case is checked in both languages, and its JSON form is printed on failure to show
    // which case broke.
    for (const auto& c : cases) {
        EXPECT_EQ(error_line("en", c.error), c.en) << c.error.to_json();
        EXPECT_EQ(error_line("ru", c.error), c.ru) << c.error.to_json();
    }
}

// Only the start of the line is fixed; the rest is the dictionary text for this code, which the
// test does not spell out.
TEST(ErrorLine, CorruptPayloadIsTheDictionaryText) {
    EXPECT_TRUE(error_line("en", SetupError::corrupt_payload()).starts_with("Download setup again from "));
    EXPECT_TRUE(error_line("ru", SetupError::corrupt_payload()).starts_with("Скачайте установщик заново с "));
}

// internal_error is an io error at the step internal, so it shares exit code 1 with every other io
// failure.
TEST(InternalError, IsTheInternalIoFailure) {
    EXPECT_EQ(internal_error().to_json(), R"({"code":"io","step":"internal","detail":"internal error"})");
    EXPECT_EQ(internal_error().exit_code(), 1);
}

TEST(ReportError, WritesOneLineToStandardErrorAndReturnsTheExitCode) {
    const struct {
        SetupError error;
        int exit_code;
        const char* line;
    } cases[] = {
        {SetupError::invalid_path(PathProblem::driveRoot), 7,
         "Эта папка не подходит. Нельзя ставить в корень диска.\n"},
        {SetupError::not_enough_disk(47 * kMiB, 10 * kMiB), 5,
         "Нужно 47 МБ, а свободно 10 МБ. Освободите место или выберите другой диск.\n"},
        {SetupError::not_enough_disk(0, 0), 5,
         "Место на диске закончилось во время записи. Освободите место и попробуйте снова.\n"},
        {SetupError::not_installed(), 10, "Zarvo в этой папке не найден.\n"},
    };
    for (const auto& c : cases) {
        int code = -1;
        // report_error returns the exit code instead of ending the process. The lambda can
        // therefore store the code while captured holds standard error.
        const std::string err = captured(os::StdStream::err, [&] { code = report_error("ru", c.error); });
        // The line must carry exactly one line feed and nothing else.
        EXPECT_EQ(err, c.line);
        EXPECT_EQ(code, c.exit_code) << c.line;
    }
}

TEST(Say, WritesTheFilledTextAsUtf8WithOneLineFeed) {
    const std::string out = captured(os::StdStream::out, [] {
        say("ru", "silent.installed", {{"version", "1.0.1"}, {"path", "C:\\Игры\\Zarvo {version}"}});
    });
    // Values are inserted in order, so a "{version}" inside the path stays as it is.
    EXPECT_EQ(out, "Zarvo 1.0.1 установлен: C:\\Игры\\Zarvo {version}\n");
    // A key given no values still prints its text followed by one line feed.
    EXPECT_EQ(captured(os::StdStream::out, [] { say("en", "silent.payloadOk"); }),
              "The embedded program is intact.\n");
    std::string out_inside;
    // Nested captures show that say writes only to standard output: the outer capture of err must
    // stay empty while the inner capture of out gets the line.
    const std::string err = captured(os::StdStream::err, [&] {
        out_inside = captured(os::StdStream::out, [] { say("en", "silent.uninstalled"); });
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(out_inside, "Zarvo was removed.\n");
}

TEST(WriteLine, ReplacesUnpairedSurrogates) {
    // A valid prefix is followed by the bytes of an unpaired surrogate. Only the untouched ends
    // and the overall UTF-8 validity are checked; the exact replacement bytes are left open.
    const std::string out =
        captured(os::StdStream::out, [] { os::write_line(os::StdStream::out, "C:\\a\xED\xA0\x80z"); });
    EXPECT_TRUE(out.starts_with("C:\\a")) << out;
    EXPECT_TRUE(out.ends_with("z\n")) << out;
    EXPECT_TRUE(text::is_valid_utf8(out)) << out;
}

#ifndef _WIN32
TEST(WriteLine, SurvivesAPipeWithoutReader) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The read end is closed first, so the write goes into a pipe that has no reader.
    close(fds[0]);
    const int saved = dup(STDERR_FILENO);
    // Standard error is pointed at the pipe only for the single write, so gtest's own output still
    // reaches the real stream.
    dup2(fds[1], STDERR_FILENO);
    os::write_line(os::StdStream::err, "nobody reads this");
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fds[1]);
    // Reaching this line is the check: an unhandled SIGPIPE would have ended the process.
    SUCCEED();
}
#endif

#ifndef _WIN32
// On non-Windows builds, message_box writes the title and then the text, each ending in a line
// feed, to standard error, and returns at once: kButtonOk for kBoxError and kButtonNo for
// kBoxQuestion.
TEST(MessageBox, TwinShowsTheBoxOnStandardErrorAndAnswersWithoutAUser) {
    const struct {
        std::uint32_t flags;
        int answer;
    } cases[] = {{kBoxError, kButtonOk}, {kBoxQuestion, kButtonNo}};
    for (const auto& c : cases) {
        int answer = -1;
        const std::string err = captured(os::StdStream::err, [&] {
            answer = message_box("Установка Zarvo", "Скачать?\n\nДа или нет", c.flags);
        });
        EXPECT_EQ(err, "Установка Zarvo\nСкачать?\n\nДа или нет\n");
        EXPECT_EQ(answer, c.answer) << c.flags;
    }
}
#endif

// Each {detail} is replaced in a single left-to-right pass, and inserted text is never scanned
// again. A detail of {detail} therefore survives literally, {{detail}} keeps its outer braces as
// {x}, and an unclosed {detail stays. Other placeholders are left alone, and an empty template
// gives an empty result.
TEST(FillDetailPlaceholder, ReplacesEveryOccurrenceInOnePass) {
    const struct {
        const char* templ;
        const char* detail;
        const char* expected;
    } cases[] = {
        {"Неверные параметры запуска: {detail}", "/D= без пути", "Неверные параметры запуска: /D= без пути"},
        {"{detail} and {detail}", "x", "x and x"},
        {"{detail}{detail}", "", ""},
        {"no detail here {path}", "x", "no detail here {path}"},
        {"{detail}", "{detail}", "{detail}"},
        {"a {detail} b", "{detail}{detail}", "a {detail}{detail} b"},
        {"{{detail}}", "x", "{x}"},
        {"{detail", "x", "{detail"},
        {"", "x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fill_detail_placeholder(c.templ, c.detail), c.expected) << c.templ << " / " << c.detail;
    }
}

}  // namespace
}  // namespace zarvo

// Runs the built setup executable as a user's shell would and checks what reaches the
// caller: the exit code and the lines on the inherited standard streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/i18n.hpp"
#include "os/env.hpp"
#include "support/host.hpp"
#include "support/own_instance.hpp"
#include "support/run_program.hpp"

#ifndef _WIN32
#include "os/posix/sim.hpp"
#endif

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using test::EnvChange;
using test::ProgramResult;
using test::utf8_of;

// One display language to run the program in, and the code of its texts.
struct Language {
    std::vector<EnvChange> env;
    std::string code;
};

// The twin takes its display language from the environment, so both dictionaries are
// tried there; under Wine the program shares the prefix's language with this test.
std::vector<Language> languages() {
#ifdef _WIN32
    return {{{}, std::string(display_language())}};
#else
    return {
        {{{"ZARVO_UI_LANGUAGE", "0x0409"}}, "en"},
        {{{"ZARVO_UI_LANGUAGE", "0x0419"}}, "ru"},
        {{{"ZARVO_UI_LANGUAGE", "0x0819"}}, "ru"},  // Russian of Moldova: any Russian counts
        {{{"ZARVO_UI_LANGUAGE", "0x0422"}}, "en"},  // Ukrainian
    };
#endif
}

std::string bad_args_text(const std::string& code, const std::string& detail) {
    return (code == "ru" ? "Неверные параметры запуска: " : "Invalid command line: ") + detail;
}

class SetupExe : public ::testing::Test {
protected:
    void SetUp() override {
        m_exe = test::built_setup_exe();
        ASSERT_TRUE(fs::exists(m_exe)) << utf8_of(m_exe);
        m_dir = fs::temp_directory_path() /
                ("zarvo-exe-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                 std::to_string(os::current_process_id()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
#ifndef _WIN32
        os::sim::set_root(m_dir / "sim");
#endif
        m_own.emplace();
    }
    void TearDown() override {
        m_own.reset();
        fs::remove_all(m_dir);
    }

    // Runs `exe` with its own sim root on the twin, so that no run touches another's,
    // and with this test's own single-instance lock.
    ProgramResult run(const fs::path& exe, const std::vector<std::string>& args, std::vector<EnvChange> env) {
#ifndef _WIN32
        env.push_back({"ZARVO_SIM_ROOT", utf8_of(m_dir / "sim")});
#endif
        env.push_back(m_own->env());
        return test::run_program(utf8_of(exe), args, env);
    }

    fs::path m_exe;
    fs::path m_dir;
    std::optional<test::OwnInstance> m_own;
};

TEST_F(SetupExe, BadLineWithSilentSwitchGoesToStandardError) {
    const struct {
        std::vector<std::string> args;
        std::string detail;
    } cases[] = {
        {{"/S", "--bogus"}, "неизвестный аргумент: --bogus"},
        {{"/s", "--Ёлка \"x\""}, "неизвестный аргумент: --Ёлка \"x\""},
        {{"/S", "/D="}, "/D= без пути"},
        {{"/S", "/D=", "  ", "\"\""}, "/D= без пути"},
        // "/S" after the folder belongs to it, but still sends the error to the console.
        {{"/D=C:\\Games", "/S"}, "/D= только вместе с /S"},
        {{"/S", "--dir"}, "--dir: нет значения"},
        {{"/S", "--finish", "--wait-pid", "4294967296"}, "--wait-pid: не число"},
        {{"/S", ""}, "неизвестный аргумент: "},
    };
    for (const Language& lang : languages()) {
        for (const auto& c : cases) {
            const ProgramResult r = run(m_exe, c.args, lang.env);
            const std::string what = lang.code + " " + ::testing::PrintToString(c.args);
            EXPECT_EQ(r.exit_code, 2) << what << "\n" << r.err;
            EXPECT_EQ(r.err, bad_args_text(lang.code, c.detail) + "\n") << what;
            EXPECT_EQ(r.out, "") << what;
        }
    }
}

TEST_F(SetupExe, BadLineWithoutSilentSwitchShowsABox) {
    for (const Language& lang : languages()) {
        const ProgramResult r = run(m_exe, {"--uninstall", "--delete-data"}, lang.env);
        EXPECT_EQ(r.exit_code, 2) << lang.code << "\n" << r.err;
        EXPECT_EQ(r.out, "") << lang.code;
#ifndef _WIN32
        // The twin's box is its title and its text on standard error.
        const std::string title = lang.code == "ru" ? "Установка Zarvo" : "Zarvo Setup";
        EXPECT_EQ(r.err, title + "\n" + bad_args_text(lang.code, "--delete-data только вместе с /S") + "\n")
            << lang.code;
#endif
    }
}

TEST_F(SetupExe, FileNameUninstallExeAsksForAnUninstall) {
    // Copies of the program under other names, in a folder with a non-ASCII name.
    const fs::path folder = m_dir / u8"Программы Zarvo";
    fs::create_directories(folder);
    const struct {
        std::string name;
        std::string detail;
    } cases[] = {
        // An uninstall refuses "/D=", an install refuses "--delete-data".
        {"UNINSTALL.EXE", "/D= не применяется при удалении"},
        {"Uninstall.exe", "/D= не применяется при удалении"},
        {"uninstall (1).exe", "--delete-data только при удалении"},
    };
    for (const auto& c : cases) {
        const fs::path copy = folder / c.name;
        fs::copy_file(m_exe, copy, fs::copy_options::overwrite_existing);
        const std::vector<std::string> args = c.detail.starts_with("/D=")
                                                  ? std::vector<std::string>{"/S", "/D=C:\\Games"}
                                                  : std::vector<std::string>{"/S", "--delete-data"};
        const ProgramResult r = run(copy, args, languages().front().env);
        EXPECT_EQ(r.exit_code, 2) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err, bad_args_text(languages().front().code, c.detail) + "\n") << c.name;
    }
}

TEST_F(SetupExe, VerifiesItsPayloadWhateverFollows) {
    for (const Language& lang : languages()) {
        const ProgramResult r = run(m_exe, {"--verify-payload", "--bogus"}, lang.env);
        EXPECT_EQ(r.exit_code, 0) << lang.code << "\n" << r.err;
        const std::string ok = lang.code == "ru" ? "Встроенная программа цела." : "The embedded program is intact.";
        EXPECT_EQ(r.out, ok + "\n") << lang.code;
        EXPECT_EQ(r.err, "") << lang.code;
    }
}

}  // namespace
}  // namespace zarvo

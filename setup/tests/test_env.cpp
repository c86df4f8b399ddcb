/*
 * Tests the environment and host queries of the os layer. It covers reading, setting and removing
 * this process's variables, and building the environment handed to a program started for the user.
 * It also checks known user folders, the temp directory, and the test binary's own path and
 * arguments. On non-Windows builds it further checks the twin's fixed profile folders, its display
 * language read from a variable, and its mapping of the simulated C: drive. Tests that query
 * folders or the executable run on the EnvMachine fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/env.hpp"
#include "os/fs.hpp"
#include "support/host.hpp"
#include "support/test_machine.hpp"

#ifndef _WIN32
#include "os/posix/sim.hpp"
#endif

namespace zarvo {
namespace {

// Sets (or with nullptr removes) a variable of this process's environment.
void set_variable(const char* name, const char* value) {
    // ASSERT in a void helper returns only from the helper. The calling test is still marked
    // failed but keeps running.
    ASSERT_TRUE(test::set_env(name, value ? std::optional<std::string>(value) : std::nullopt)) << name;
}

TEST(Env, VariableSetEmptyOrMissing) {
    set_variable("ZARVO_TEST_VAR", "Значение 🎮");
    EXPECT_EQ(os::get_env("ZARVO_TEST_VAR"), "Значение 🎮");
    // A 5000-character value checks that long values come back whole.
    std::string long_value(5000, 'v');
    set_variable("ZARVO_TEST_VAR", long_value.c_str());
    EXPECT_EQ(os::get_env("ZARVO_TEST_VAR"), long_value);
    set_variable("ZARVO_TEST_VAR", "");
    // An empty value counts as present: get_env gives an empty string, while a removed variable
    // gives nullopt.
    EXPECT_EQ(os::get_env("ZARVO_TEST_VAR"), std::optional<std::string>(""));
    set_variable("ZARVO_TEST_VAR", nullptr);
    EXPECT_EQ(os::get_env("ZARVO_TEST_VAR"), std::nullopt);
}

TEST(Env, UnsetRemovesTheVariable) {
    set_variable("ZARVO_TEST_VAR", "127.0.0.1:9222");
    os::unset_env("ZARVO_TEST_VAR");
    EXPECT_EQ(os::get_env("ZARVO_TEST_VAR"), std::nullopt);
    os::unset_env("ZARVO_TEST_VAR");  // already gone: nothing happens
    EXPECT_EQ(os::get_env("ZARVO_TEST_VAR"), std::nullopt);
}

// A program started for the user gets back what the setup took out of its own
// environment, unless it is one of the variables named for removal or set anew.
TEST(Env, ProgramEnvironmentPutsBackWhatWasTakenOut) {
    set_variable("ZARVO_TEST_FOLDER", "C:\\Runtime\\Fixed");
    set_variable("ZARVO_TEST_DATA", "C:\\Temp\\wv");
    set_variable("ZARVO_TEST_AGAIN", "first");
    set_variable("ZARVO_TEST_NAMED", "Значение");
    for (const char* name : {"ZARVO_TEST_FOLDER", "ZARVO_TEST_DATA", "ZARVO_TEST_AGAIN", "ZARVO_TEST_NAMED"}) {
        os::unset_env(name);
    }
    // Removing a variable that was never set must not add anything to what the program later gets
    // back.
    os::unset_env("ZARVO_TEST_NEVER_SET");
    const std::vector<std::string_view> removed = {"zarvo_test_data", "PATHEXT"};
    // Given entries override restored ones without regard to case. zarvo_test_again keeps
    // ZARVO_TEST_AGAIN=first out, the given ZARVO_TEST_NAMED is not doubled, zarvo_test_data in
    // removed drops ZARVO_TEST_DATA, and PATHEXT drops the given PATHEXT entry.
    std::vector<std::string> env = os::program_environment(
        {"=C:=C:\\dir", "PATH=C:\\bin", "PATHEXT=.EXE", "zarvo_test_again=set anew", "ZARVO_TEST_NAMED=Значение"},
        removed);
    // What other tests of this program took out comes back as well.
    std::erase_if(env, [](const std::string& entry) { return entry.starts_with("ZARVO_TEST_VAR="); });
    // Given entries keep their order, the =C: entry included, and the restored ZARVO_TEST_FOLDER
    // follows them.
    EXPECT_EQ(env, (std::vector<std::string>{"=C:=C:\\dir", "PATH=C:\\bin", "zarvo_test_again=set anew",
                                             "ZARVO_TEST_NAMED=Значение", "ZARVO_TEST_FOLDER=C:\\Runtime\\Fixed"}));
    EXPECT_EQ(os::get_env("ZARVO_TEST_FOLDER"), std::nullopt) << "the process itself keeps it out";
}

class EnvMachine : public test::TestMachine {};

TEST_F(EnvMachine, UserFoldersExist) {
    for (auto which : {os::KnownFolder::local_app_data, os::KnownFolder::roaming_app_data, os::KnownFolder::programs,
                       os::KnownFolder::desktop}) {
        auto folder = os::known_folder(which);
        if (!folder) {
            // A folder that cannot be resolved is reported with its enum value and error text, and
            // the loop goes on so every folder is still checked.
            ADD_FAILURE() << "known folder " << static_cast<int>(which) << ": " << folder.error().text;
            continue;
        }
        EXPECT_TRUE(os::is_dir(*folder)) << *folder;
    }
    const std::string temp = os::temp_dir();
    // The temp directory comes back in Windows form with a trailing backslash on every build.
    EXPECT_TRUE(temp.ends_with("\\")) << temp;
    EXPECT_TRUE(os::is_dir(temp)) << temp;
}

// On a machine of its own: on the twin the executable's Windows path is read through
// the sim root, which would otherwise be made in the user's home.
TEST_F(EnvMachine, OwnExecutableAndArguments) {
    const auto exe = os::module_file_name();
    ASSERT_TRUE(exe.has_value());
    // Both the module path and argv[0] must name this test binary; only the start of the file name
    // is compared.
    EXPECT_TRUE(os::file_name(*exe).starts_with("test_env")) << *exe;
    EXPECT_TRUE(os::path_exists(*exe)) << *exe;
    const auto args = os::command_line_args();
    ASSERT_FALSE(args.empty());
    EXPECT_TRUE(os::file_name(args[0]).starts_with("test_env")) << args[0];
}

#ifndef _WIN32

// On the twin, the folders are those of a fixed profile named user, written as Windows paths.
TEST_F(EnvMachine, TwinFoldersAreTheProfileOfUser) {
    EXPECT_EQ(os::known_folder(os::KnownFolder::local_app_data).value(), "C:\\Users\\user\\AppData\\Local");
    EXPECT_EQ(os::known_folder(os::KnownFolder::roaming_app_data).value(), "C:\\Users\\user\\AppData\\Roaming");
    EXPECT_EQ(os::known_folder(os::KnownFolder::programs).value(),
              "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
    EXPECT_EQ(os::known_folder(os::KnownFolder::desktop).value(), "C:\\Users\\user\\Desktop");
    EXPECT_EQ(os::temp_dir(), "C:\\Users\\user\\AppData\\Local\\Temp\\");
}

TEST(Env, TwinDisplayLanguageFromTheEnvironment) {
    struct Case {
        const char* value;
        std::uint16_t langid;
    };
    // The value is read as hex with 0x or 0X, or as decimal (1049 gives 0x0419), and surrounding
    // spaces are allowed. Unset, empty, non-numeric, negative, above 16 bits or a bare 0x all give
    // 0x0409.
    const Case cases[] = {
        {nullptr, 0x0409}, {"0x0419", 0x0419}, {"0X0419", 0x0419}, {"1049", 0x0419}, {" 0x0407 ", 0x0407},
        {"", 0x0409},      {"russian", 0x0409}, {"0x10000", 0x0409}, {"-1", 0x0409},  {"0x", 0x0409},
    };
    for (const Case& c : cases) {
        set_variable("ZARVO_UI_LANGUAGE", c.value);
        EXPECT_EQ(os::user_ui_language(), c.langid) << (c.value ? c.value : "(unset)");
    }
    // Unset at the end so later tests see the default again.
    set_variable("ZARVO_UI_LANGUAGE", nullptr);
}

TEST(Env, TwinExecutableInsideDriveCIsAPathOnC) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "zarvo-env-exe";
    // set_root places the simulated drives under a temp folder. A file below root/drive_c maps to
    // the same relative path on C:.
    os::sim::set_root(root);
    EXPECT_EQ(os::sim::to_windows(root / "drive_c" / "Apps" / "Zarvo" / "uninstall.exe"),
              "C:\\Apps\\Zarvo\\uninstall.exe");
    // The test binary does not lie under drive_c, so its path shows on the Z: drive.
    EXPECT_TRUE(os::module_file_name().value_or("").starts_with("Z:\\"));
    std::filesystem::remove_all(root);
}

#endif

}  // namespace
}  // namespace zarvo

/*
 * Tests how build_setup_context fills its folders and how current_exe_or_default names the running
 * program. The fixture saves LOCALAPPDATA before each test and puts it back afterwards. Outside
 * Windows it also hands os::sim::set_root a temporary folder of the test's own, which is emptied
 * first and removed at the end. Expected values come from os::known_folder and os::temp_dir, so
 * each context field is checked against the same source the code is meant to read.
 */
#include "app/setup_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "os/env.hpp"
#include "os/fs.hpp"
#include "support/host.hpp"

#ifndef _WIN32
#include "os/posix/sim.hpp"
#endif

namespace zarvo {
namespace {

using test::set_env;

class SetupContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = os::get_env("LOCALAPPDATA");
#ifndef _WIN32
        // The folder is named after the running test, so no two tests share one, and remove_all
        // clears anything an earlier run left behind.
        m_root = std::filesystem::temp_directory_path() /
                 ("zarvo-context-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(m_root);
        os::sim::set_root(m_root);
#endif
    }
    void TearDown() override {
        // Puts back the value saved in SetUp, so a test that changes LOCALAPPDATA does not affect
        // later tests.
        set_env("LOCALAPPDATA", m_saved);
#ifndef _WIN32
        std::filesystem::remove_all(m_root);
#endif
    }

private:
    std::optional<std::string> m_saved;
    std::filesystem::path m_root;
};

TEST_F(SetupContextTest, TakesLocalAppDataFromTheEnvironmentWhenSet) {
    // With the variable unset, the context is expected to fall back to this known-folder answer.
    const std::string known = os::known_folder(os::KnownFolder::local_app_data).value();
    const struct {
        std::optional<std::string> env;
        std::string expected;
    } cases[] = {
        {std::nullopt, known},
        {"", ""},  // set but empty is still the session's answer
        {"D:\\Данные пользователя\\Local", "D:\\Данные пользователя\\Local"},
    };
    // Each case builds a fresh context after setting the variable. A failed build is reported with
    // the case and skipped, so its error is never read as a value.
    for (const auto& c : cases) {
        set_env("LOCALAPPDATA", c.env);
        const auto ctx = build_setup_context();
        if (!ctx) {
            ADD_FAILURE() << c.env.value_or("<unset>") << ": " << ctx.error().text;
            continue;
        }
        EXPECT_EQ(ctx->local_app_data, c.expected) << c.env.value_or("<unset>");
    }
}

TEST_F(SetupContextTest, FillsEveryFolderFromItsOwnSource) {
    set_env("LOCALAPPDATA", "C:\\Elsewhere");
    const auto ctx = build_setup_context();
    ASSERT_TRUE(ctx.has_value()) << ctx.error().text;
    EXPECT_EQ(ctx->roaming_app_data, os::known_folder(os::KnownFolder::roaming_app_data).value());
    EXPECT_EQ(ctx->programs_dir, os::known_folder(os::KnownFolder::programs).value());
    EXPECT_EQ(ctx->desktop_dir, os::known_folder(os::KnownFolder::desktop).value());
    EXPECT_EQ(ctx->temp_dir, os::temp_dir());
    // This build is expected to leave sandbox_root empty.
    EXPECT_FALSE(ctx->sandbox_root.has_value());
    ASSERT_NE(ctx->registry, nullptr);
}

TEST(CurrentExeOrDefault, NamesThisProgram) {
    const std::string exe = current_exe_or_default();
    EXPECT_TRUE(os::file_name(exe).starts_with("test_setup_context")) << exe;
    // The path must be in Windows form with backslashes, even when the test runs outside Windows.
    EXPECT_TRUE(exe.find('\\') != std::string::npos) << exe;
}

}  // namespace
}  // namespace zarvo

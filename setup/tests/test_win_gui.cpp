// The interactive run of the real zarvo-setup.exe under Wine, which has no WebView2
// runtime: with the runtime's version planted in the registry the run passes the runtime
// check, takes the single-instance lock, gets as far as the window shell, whose engine
// environment cannot be created, shows the window-failed box and ends with exit code 1,
// holding the lock to the end and leaving nothing in the temp folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/message_box.hpp"
#include "engine/i18n.hpp"
#include "os/env.hpp"
#include "os/sync.hpp"
#include "support/box_watch.hpp"
#include "support/host.hpp"
#include "support/own_instance.hpp"
#include "support/run_program.hpp"
#include "support/turns.hpp"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

std::string reg_exe() { return os::get_env("SystemRoot").value_or("C:\\windows") + "\\system32\\reg.exe"; }

// A usable runtime version under the user's client key while it lives.
class PlantedRuntime {
public:
    PlantedRuntime() {
        const auto r = test::run_program(reg_exe(), {"add", kKey, "/v", "pv", "/t", "REG_SZ", "/d", "120.0.2210.91", "/f"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    ~PlantedRuntime() { test::run_program(reg_exe(), {"delete", kKey, "/f"}); }
    PlantedRuntime(const PlantedRuntime&) = delete;
    PlantedRuntime& operator=(const PlantedRuntime&) = delete;

private:
    static constexpr const char* kKey = "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
};

class InteractiveRun : public ::testing::Test {
protected:
    void SetUp() override {
        m_exe = test::utf8_of(test::built_setup_exe());
        ASSERT_TRUE(fs::exists(test::native_path(m_exe))) << m_exe;
        m_temp = fs::temp_directory_path() / fs::path(u8"zarvo-окно-");
        m_temp += std::to_string(GetCurrentProcessId()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_temp);
        fs::create_directories(m_temp);
    }
    void TearDown() override { fs::remove_all(m_temp); }

    std::string m_exe;
    fs::path m_temp;
};

TEST_F(InteractiveRun, WhenTheWebView2EnvironmentFailsShowsTheWindowFailedBoxAndEndsWithOne) {
    if (!test::running_under_wine()) GTEST_SKIP() << "a WebView2 runtime may be installed here";
    const test::Turn keys(L"Local\\ZarvoTests-WebView2Keys");
    const test::Turn turn;
    PlantedRuntime runtime;
    // The runs, the second setup among them, take this test's own lock.
    const test::OwnInstance own;
    const test::ScopedEnv instance(own.env().name, own.env().value);
    const auto setup_lock_exists = [&] { return os::named_mutex_exists(own.lock_name()); };
    ASSERT_FALSE(setup_lock_exists());
    // The run's temp folder, where its web view data folder would be, is this test's own.
    test::ScopedEnv temp("TEMP", test::utf8_of(m_temp));
    test::ScopedEnv tmp("TMP", test::utf8_of(m_temp));

    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--uninstall"}}) {
        SCOPED_TRACE(args.empty() ? "install" : "uninstall");
        [&] {  // a failed ASSERT ends this case only
            bool lock_at_box = false;
            int second_setup = -1;
            const test::WatchedRun run = test::run_watching_boxes(m_exe, args, [&](const test::ShownBox&) {
                // The box is up: the lock is this run's, and a second interactive setup is
                // turned away by it.
                lock_at_box = setup_lock_exists();
                second_setup = test::run_program(m_exe, {}).exit_code;
            });
            ASSERT_TRUE(run.error.empty()) << run.error;
            EXPECT_EQ(run.exit_code, 1);
            ASSERT_EQ(run.boxes.size(), 1u);
            const test::ShownBox& box = run.boxes.front();

            // The box is in the run's language, which this prefix may have stored.
            const std::string language = box.title == tr("ru", "native.title") ? "ru" : "en";
            EXPECT_EQ(box.title, tr(language, "native.title"));
            const std::string detail = "the WebView2 environment could not be created (HRESULT 0x80070002)";
            const std::string expected_start = fill_detail_placeholder(tr(language, "native.windowFailed"), detail);
            EXPECT_TRUE(box.text.starts_with(expected_start)) << box.text;
            EXPECT_EQ(box.flags, kBoxError);

            EXPECT_TRUE(lock_at_box);
            EXPECT_EQ(second_setup, 8);
            EXPECT_FALSE(setup_lock_exists()) << "the lock outlived the run";

            // The loader was written into the run's data folder and taken away with it.
            const fs::path data = m_temp / ("Zarvo-Setup-WebView-" + std::to_string(run.pid));
            EXPECT_FALSE(fs::exists(data)) << test::utf8_of(data);
            EXPECT_TRUE(fs::is_empty(m_temp));
        }();
    }
}

}  // namespace
}  // namespace zarvo

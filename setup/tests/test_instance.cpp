// The single-instance guard: the mutex's name and what taking it answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/instance.hpp"
#include "os/env.hpp"
#include "support/test_machine.hpp"

namespace zarvo {
namespace {

SetupContext with_sandbox(std::optional<std::string> sandbox) {
    SetupContext ctx;
    ctx.sandbox_root = std::move(sandbox);
    return ctx;
}

TEST(InstanceMutexName, SandboxAddsItsLastComponent) {
    const struct {
        std::optional<std::string> sandbox;
        std::string name;
    } cases[] = {
        {std::nullopt, "Local\\ZarvoSetupRunning"},
        {"C:\\Sandboxes\\Игрок 1", "Local\\ZarvoSetupRunning-Игрок 1"},
        {"C:\\Sandboxes\\box\\\\", "Local\\ZarvoSetupRunning-box"},
        {"C:/Sandboxes/box", "Local\\ZarvoSetupRunning-box"},
        {"C:\\Sandboxes\\box\\.", "Local\\ZarvoSetupRunning-box"},
        {"box", "Local\\ZarvoSetupRunning-box"},
        // Nothing that names a folder of its own: the suffix is empty.
        {"C:\\", "Local\\ZarvoSetupRunning-"},
        {"C:", "Local\\ZarvoSetupRunning-"},
        {"C:\\Sandboxes\\..", "Local\\ZarvoSetupRunning-"},
        {"", "Local\\ZarvoSetupRunning-"},
        // An unpaired surrogate kept in the path is shown replaced.
        {"C:\\Sandboxes\\a\xED\xA0\x80z", "Local\\ZarvoSetupRunning-a\xEF\xBF\xBDz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(instance_mutex_name(with_sandbox(c.sandbox)), c.name) << c.sandbox.value_or("<none>");
    }
}

// Sandboxes of their own keep this test away from the real lock, which other test
// programs beside this one may be holding.
class InstanceLock : public test::TestMachine {};

TEST_F(InstanceLock, HeldUntilTheProcessEndsAndOnlyForItsOwnName) {
    const std::string unique = "instance-test-" + std::to_string(os::current_process_id());
    const SetupContext first = with_sandbox("C:\\Sandboxes\\" + unique + "-a");
    const SetupContext second = with_sandbox("D:\\Elsewhere\\" + unique + "-b");
    const SetupContext same_name = with_sandbox("D:\\Elsewhere\\" + unique + "-a\\");

    EXPECT_TRUE(acquire_instance_lock(first));
    EXPECT_FALSE(acquire_instance_lock(first)) << "the first call keeps the lock";
    EXPECT_FALSE(acquire_instance_lock(same_name)) << "only the last component names the lock";
    EXPECT_TRUE(acquire_instance_lock(second));
}

}  // namespace
}  // namespace zarvo

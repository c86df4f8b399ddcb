// The single-instance guard: the mutex's name and what taking it answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/instance.hpp"
#include "os/env.hpp"
#include "os/sync.hpp"
#include "support/host.hpp"
#include "support/own_instance.hpp"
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
    // A test's own name comes before the sandbox's.
    EXPECT_EQ(instance_mutex_name(with_sandbox("C:\\Sandboxes\\box"), "Suite.Case-42"),
              "Local\\ZarvoSetupRunning-Suite.Case-42");
}

// Sandboxes and names of their own keep these tests away from the real lock, which a
// setup the developer runs may be holding.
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

// The name a test gives its setups counts only while the test holds its holder, and only
// as a plain name, so that a variable left in a user's environment changes nothing.
TEST_F(InstanceLock, TestInstanceNameCountsOnlyWhileItsHolderExists) {
    const std::string unique = "Instance.Name-" + std::to_string(os::current_process_id());
    const struct {
        std::string what;
        std::optional<std::string> value;
        std::optional<std::string> holder;  // the name whose holder this case holds
        std::optional<std::string> name;
    } cases[] = {
        {"no variable", std::nullopt, unique, std::nullopt},
        {"no holder", unique, std::nullopt, std::nullopt},
        {"another test's holder", unique, unique + "-other", std::nullopt},
        {"held", unique, unique, unique},
        {"empty", "", "", std::nullopt},
        {"a space", "a b", "a b", std::nullopt},
        {"not ASCII", "Тест-1", "Тест-1", std::nullopt},
        {"a colon", "a:b", "a:b", std::nullopt},
        {"100 characters", std::string(100, 'a'), std::string(100, 'a'), std::string(100, 'a')},
        {"101 characters", std::string(101, 'a'), std::string(101, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::ScopedEnv variable(kTestInstanceVariable, c.value);
        std::optional<test::HeldMutex> holder;
        if (c.holder) {
            holder.emplace(std::string(kTestInstanceHolderPrefix) + *c.holder);
            if (!holder->held()) {
                ADD_FAILURE() << "the holder was not taken";
                continue;
            }
        }
        EXPECT_EQ(test_instance_name(), c.name);
    }
}

// A setup given a test's name takes that lock and leaves the product's alone.
TEST_F(InstanceLock, SetupOfATestTakesTheTestsLock) {
    const test::OwnInstance own;
    const test::ScopedEnv variable(kTestInstanceVariable, own.name());
    ASSERT_FALSE(os::named_mutex_exists(own.lock_name()));
    EXPECT_TRUE(acquire_instance_lock(SetupContext{}));
    EXPECT_TRUE(os::named_mutex_exists(own.lock_name()));
    EXPECT_FALSE(acquire_instance_lock(SetupContext{})) << "a second setup of the same test";
#ifndef _WIN32
    // On the twin this test's machine is its own, so the product's lock is surely free.
    EXPECT_FALSE(os::named_mutex_exists("Local\\ZarvoSetupRunning"));
#endif
}

}  // namespace
}  // namespace zarvo

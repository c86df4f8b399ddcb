// Named mutexes and events: the lock of a single setup, and the quit events that running
// copies of the application own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "os/env.hpp"
#include "os/sync.hpp"

#include "support/own_instance.hpp"
#include "support/test_machine.hpp"

#ifndef _WIN32
#include <sys/stat.h>

#include "os/posix/sim.hpp"
#endif

namespace zarvo {
namespace {

using namespace std::chrono_literals;

// A machine of its own for each test (on the twin the objects live in it), and object
// names of their own, since other test programs run beside this one.
class SyncTest : public test::TestMachine {
protected:
    static std::string name(std::string_view what) {
        static int counter = 0;
        return "Local\\ZarvoTest-" + std::string(what) + "-" + std::to_string(os::current_process_id()) + "-" +
               std::to_string(++counter);
    }
};

TEST_F(SyncTest, MutexBelongsToTheCallThatCreatedIt) {
    const std::string mutex = name("mutex");
    EXPECT_TRUE(os::acquire_named_mutex(mutex));
    EXPECT_FALSE(os::acquire_named_mutex(mutex));
    EXPECT_TRUE(os::acquire_named_mutex(name("mutex")));
}

// Looking for a mutex finds it while someone holds it, in this process or another, and
// not once its holder let go (on the twin its file stays behind, unlocked).
TEST_F(SyncTest, MutexExistsOnlyWhileHeld) {
    const std::string mutex = name("mutex");
    EXPECT_FALSE(os::named_mutex_exists(mutex));
    {
        const test::HeldMutex held(mutex);
        ASSERT_TRUE(held.held());
        EXPECT_TRUE(os::named_mutex_exists(mutex));
        EXPECT_TRUE(os::named_mutex_exists(mutex)) << "looking took it away";
    }
    EXPECT_FALSE(os::named_mutex_exists(mutex));
    EXPECT_TRUE(os::acquire_named_mutex(mutex)) << "looking left it taken";
    EXPECT_TRUE(os::named_mutex_exists(mutex));

    // An event is no mutex, and looking at one does not wait for a writer.
    const std::string event = name("event");
    auto owned = os::NamedEvent::create(event);
    ASSERT_TRUE(owned) << owned.error().text;
    EXPECT_FALSE(os::named_mutex_exists(event));
}

TEST_F(SyncTest, EventIsSetOnceHoweverOftenItIsSignalled) {
    const std::string event = name("event");
    auto owned = os::NamedEvent::create(event);
    ASSERT_TRUE(owned) << owned.error().text;

    EXPECT_FALSE(owned->wait(0ms));
    EXPECT_TRUE(os::signal_named_event(event));
    EXPECT_TRUE(os::signal_named_event(event));
    EXPECT_TRUE(owned->wait(0ms));
    EXPECT_FALSE(owned->wait(50ms)) << "a wait resets the event";
}

TEST_F(SyncTest, WaitReturnsWhenAnotherThreadSignals) {
    const std::string event = name("event");
    auto owned = os::NamedEvent::create(event);
    ASSERT_TRUE(owned) << owned.error().text;
    std::thread signaller([&] {
        std::this_thread::sleep_for(50ms);
        os::signal_named_event(event);
    });
    EXPECT_TRUE(owned->wait(30s));
    signaller.join();
}

TEST_F(SyncTest, EventExistsOnlyWhileItsOwnerHasIt) {
    const std::string event = name("event");
    EXPECT_FALSE(os::signal_named_event(event));
    {
        auto owned = os::NamedEvent::create(event);
        ASSERT_TRUE(owned) << owned.error().text;
        auto second = os::NamedEvent::create(event);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().os_code, win32_error::already_exists);
        EXPECT_TRUE(os::signal_named_event(event));
    }
    EXPECT_FALSE(os::signal_named_event(event));
    EXPECT_TRUE(os::NamedEvent::create(event));
}

#ifndef _WIN32
// An owner that was killed leaves its FIFO behind; nobody reads it, so it is no event,
// and a new owner of that name takes its place.
TEST_F(SyncTest, LeftoverFifoOfAnEndedOwnerIsNoEvent) {
    const std::string event = name("event");
    const auto fifo = sim_root() / "objects" / "Local" / std::string(event.substr(6));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(os::signal_named_event(event));
    auto owned = os::NamedEvent::create(event);
    ASSERT_TRUE(owned) << owned.error().text;
    EXPECT_TRUE(os::signal_named_event(event));
    EXPECT_TRUE(owned->wait(0ms));
}
#endif

}  // namespace
}  // namespace zarvo

#pragma once
// A single-instance lock of the test's own for the setups it starts (app/instance.hpp):
// other tests, and a setup the developer happens to run, hold other names. On the twin
// named objects live in the sim root, so both classes act on the machine that
// os::sim::root() names when they are made: the one the test's setups run on.
#include <string>
#include <string_view>

#include "support/run_program.hpp"

namespace zarvo::test {

// A named mutex that this process holds until the object goes or release() is called
// (the product's own lock is never let go, so a test that must take one back uses this).
class HeldMutex {
public:
    explicit HeldMutex(std::string_view name);
    ~HeldMutex() { release(); }
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;

    // True when this object made the mutex, false when it existed already or could not
    // be made.
    bool held() const { return m_held; }
    void release();

private:
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    bool m_held = false;
};

class OwnInstance {
public:
    // Named after the running test and this process, and held from now on.
    OwnInstance();

    // The test's name as the setups read it, and what their environment needs for it.
    const std::string& name() const { return m_name; }
    EnvChange env() const;
    // The lock that the setups of this test take.
    std::string lock_name() const;

private:
    std::string m_name;
    HeldMutex m_holder;
};

}  // namespace zarvo::test

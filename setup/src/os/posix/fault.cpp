// Fault injection of the twin: one counter shared by the file and registry services,
// so a test can fail every mutating step of a transaction in turn.
#include "os/fault.hpp"

#include <mutex>

namespace zarvo::os::fault {
namespace {

struct State {
    std::mutex mutex;
    std::uint64_t calls = 0;
    std::uint64_t remaining = 0;  // 0: not armed
    std::int32_t code = 0;
    bool stopped = false;  // every call fails from the armed one on
};

State& state() {
    static State s;
    return s;
}

void arm_state(std::uint64_t nth, std::int32_t win32_code, bool stop) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.remaining = nth;
    s.code = win32_code;
    s.stopped = stop;
}

}  // namespace

void arm(std::uint64_t nth, std::int32_t win32_code) { arm_state(nth, win32_code, false); }

void stop_at(std::uint64_t nth, std::int32_t win32_code) { arm_state(nth, win32_code, true); }

void disarm() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.remaining = 0;
    s.stopped = false;
}

std::uint64_t mutating_calls() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.calls;
}

void reset_count() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.calls = 0;
}

std::optional<IoError> on_mutating_call() {
    State& s = state();
    std::int32_t code = 0;
    {
        std::lock_guard lock(s.mutex);
        ++s.calls;
        if (s.remaining == 0) return std::nullopt;
        if (s.remaining > 1) {
            --s.remaining;
            return std::nullopt;
        }
        // The armed call fails once and later calls succeed again, unless it stops them all.
        if (!s.stopped) s.remaining = 0;
        code = s.code;
    }
    return IoError::from_os(code);
}

bool available() { return true; }

}  // namespace zarvo::os::fault

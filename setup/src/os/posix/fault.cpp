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
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void arm(std::uint64_t nth, std::int32_t win32_code) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.remaining = nth;
    s.code = win32_code;
}

void disarm() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.remaining = 0;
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
        if (s.remaining == 0 || --s.remaining != 0) return std::nullopt;
        code = s.code;
    }
    // The armed call fails once; later calls succeed again.
    return IoError::from_os(code);
}

bool available() { return true; }

}  // namespace zarvo::os::fault

#pragma once
// Fault injection for tests: the Nth mutating file or registry operation from now
// fails with a chosen Win32 error. Implemented by the twin; the Windows build makes
// every call a no-op so that the engine's text is the same on both.
#include <cstdint>
#include <optional>

#include "os/io_error.hpp"

namespace zarvo::os::fault {

// Fail the `nth` (1-based) mutating call from now with `win32_code`.
void arm(std::uint64_t nth, std::int32_t win32_code);
// Fail the `nth` mutating call from now and every one after it, as though the process
// had been killed just before that call: neither the rest of its work nor any undo of it
// changes anything.
void stop_at(std::uint64_t nth, std::int32_t win32_code);
void disarm();
// Mutating calls counted since the last `reset_count`.
std::uint64_t mutating_calls();
void reset_count();
// Called by every mutating operation of os/: counts it, and answers the injected
// error when this is the armed call.
std::optional<IoError> on_mutating_call();
// True when the injection is available (the twin).
bool available();

}  // namespace zarvo::os::fault

// The product has no fault injection: every call is a no-op, so that the engine's
// text is the same on both builds.
#include "os/fault.hpp"

namespace zarvo::os::fault {

void arm(std::uint64_t, std::int32_t) {}
void stop_at(std::uint64_t, std::int32_t) {}
void disarm() {}
std::uint64_t mutating_calls() { return 0; }
void reset_count() {}
std::optional<IoError> on_mutating_call() { return std::nullopt; }
bool available() { return false; }

}  // namespace zarvo::os::fault

#pragma once
// The single-instance guard: one setup at a time changes the machine in a logon session.
// The lock is a named mutex whose mere existence is the lock; the process that created
// it keeps it until it ends, however it ends, so a crashed setup leaves no lock behind.
#include <string>

#include "engine/context.hpp"

namespace zarvo {

// "Local\ZarvoSetupRunning", followed by "-" and the last component of the sandbox
// folder when the context has one (so sandboxed setups do not block each other).
std::string instance_mutex_name(const SetupContext& ctx);

// Takes the guard for this process. True when this process now holds it; false when
// another setup holds it or the mutex could not be made (which counts the same).
// Never released before the process ends.
bool acquire_instance_lock(const SetupContext& ctx);

}  // namespace zarvo

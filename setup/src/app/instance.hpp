#pragma once
// The single-instance guard: one setup at a time changes the machine in a logon session.
// The lock is a named mutex whose mere existence is the lock; the process that created
// it keeps it until it ends, however it ends, so a crashed setup leaves no lock behind.
//
// Tests start many setups side by side in one logon session (under Wine, one prefix per
// build folder), so each test gives the setups it starts a lock of its own: it names it
// in the variable ZARVO_TEST_INSTANCE and holds the mutex "Local\ZarvoTestInstance-"
// followed by that name while they run. The name counts only while that mutex exists, so
// a variable left behind in a user's environment changes nothing.
#include <optional>
#include <string>
#include <string_view>

#include "engine/context.hpp"

namespace zarvo {

inline constexpr std::string_view kTestInstanceVariable = "ZARVO_TEST_INSTANCE";
inline constexpr std::string_view kTestInstanceHolderPrefix = "Local\\ZarvoTestInstance-";

// The lock name a running test gave this process: the variable's value when it is a
// plain name (1 to 100 ASCII letters, digits, '.', '_' or '-') and its holder exists.
// Absent in every other case, which is every real run.
std::optional<std::string> test_instance_name();

// "Local\ZarvoSetupRunning", followed by "-" and the test's name when a test gave one,
// else by "-" and the last component of the sandbox folder when the context has one
// (so sandboxed setups do not block each other).
std::string instance_mutex_name(const SetupContext& ctx, const std::optional<std::string>& test_instance = {});

// Takes the guard for this process. True when this process now holds it; false when
// another setup holds it or the mutex could not be made (which counts the same).
// Never released before the process ends.
bool acquire_instance_lock(const SetupContext& ctx);

}  // namespace zarvo

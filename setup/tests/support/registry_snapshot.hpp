#pragma once
// A whole registry hive as one comparable value, for tests that check that an operation
// left the registry exactly as it was (every key, value name, type and byte).
#include <ostream>

#include "os/registry.hpp"
#include "os/registry_hive.hpp"

namespace zarvo::test {

// The hive behind `registry` (the in-memory one, or the twin's current-user one) under
// its prefix. Any other backend, or a failure to read the hive, fails the current test
// and gives an empty snapshot.
os::HiveDump registry_snapshot(const RegistryBackend& registry);

}  // namespace zarvo::test

namespace zarvo::os {
// Readable failure messages: "name" type=N data=hex.
void PrintTo(const RawRegValue& value, std::ostream* out);
}  // namespace zarvo::os

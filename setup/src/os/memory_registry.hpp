#pragma once
// The in-memory registry of unit tests, with raw access: `make_memory_registry()` gives
// the plain interface, `make_memory_hive()` the same kind of object with `set_raw`,
// `raw_value` and `dump` (see registry_hive.hpp) for tests that plant odd values or
// compare the whole hive. Thread-safe; fault injection does not apply to it.
#include <memory>

#include "os/registry_hive.hpp"

namespace zarvo::os {

std::shared_ptr<HiveRegistry> make_memory_hive();

}  // namespace zarvo::os

#pragma once
// The twin's registry on disk: <sim root>/registry/HKCU, one folder per key, its values
// in one file per key. See registry_store.cpp for the layout.
#include <memory>

#include "os/registry_hive.hpp"

namespace zarvo::os::posix {

// The one store of this process (it follows sim::set_root); every backend of the twin
// shares it, and with it the lock that orders their reads and writes.
std::shared_ptr<HiveStore> sim_hive_store();

}  // namespace zarvo::os::posix

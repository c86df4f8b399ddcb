#pragma once
// The twin's registry on disk: <sim root>/registry/HKCU for the current user and
// <sim root>/registry/HKLM for the machine, one folder per key, its values in one file
// per key. See registry_store.cpp for the layout.
#include <memory>

#include "os/registry_hive.hpp"

namespace zarvo::os::posix {

// The one store of this process (it follows sim::set_root); every backend of the twin
// shares it, and with it the lock that orders their reads and writes.
std::shared_ptr<HiveStore> sim_hive_store();
// The machine hive of this process's sim root. The program only reads it (a per-user
// setup has no right to write there); tests seed it.
std::shared_ptr<HiveStore> sim_machine_hive_store();

}  // namespace zarvo::os::posix

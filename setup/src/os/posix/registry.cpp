// The twin's registry: the file-backed current-user hive of the sim root, with fault
// injection on every mutating operation, and the machine hive that is only read.
#include "os/registry.hpp"

#include "os/posix/registry_store.hpp"
#include "os/posix/sim_registry.hpp"

namespace zarvo::os {

namespace {

// Builds a fresh HiveRegistry on each call over the process's shared current-user store, with an
// empty key prefix so keys are used exactly as given, and false where current_user_registry passes
// true.
HiveRegistry raw_access() { return HiveRegistry(posix::sim_hive_store(), std::string{}, false); }

}  // namespace

// The backend shares the one current-user store with every other backend, and the caller's prefix
// is moved into it.
std::shared_ptr<RegistryBackend> current_user_registry(std::string key_prefix) {
    return std::make_shared<HiveRegistry>(posix::sim_hive_store(), std::move(key_prefix), true);
}

IoResult<std::optional<RegValue>> read_root_value(RegistryRoot root, std::string_view key, std::string_view name) {
    // Only local_machine selects the machine hive; any other root value reads the current-user
    // hive.
    const auto store = root == RegistryRoot::local_machine ? posix::sim_machine_hive_store() : posix::sim_hive_store();
    // A temporary registry with no prefix is enough for a single read, and the answer is returned
    // as the read produced it.
    return HiveRegistry(store, std::string{}, false).read_value(key, name);
}

IoResult<> sim_machine_registry_set_raw(std::string_view key, std::string_view name, std::uint32_t type,
                                        std::span<const std::uint8_t> data) {
    // This is the only write path into the machine hive shown here; everything else reads it.
    return HiveRegistry(posix::sim_machine_hive_store(), std::string{}, false).set_raw(key, name, type, data);
}

IoResult<> sim_registry_set_raw(std::string_view key, std::string_view name, std::uint32_t type,
                                std::span<const std::uint8_t> data) {
    return raw_access().set_raw(key, name, type, data);
}

IoResult<std::optional<RawRegValue>> sim_registry_raw_value(std::string_view key, std::string_view name) {
    return raw_access().raw_value(key, name);
}

// Lists the whole current-user hive.
IoResult<HiveDump> sim_registry_dump() { return raw_access().dump(); }

}  // namespace zarvo::os

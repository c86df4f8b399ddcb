#pragma once
// Test access to the twin's registry (HKEY_CURRENT_USER of the sim root, no prefix):
// plant a value of any type with exactly the given bytes, read one back as stored, and
// list the whole hive to compare it before and after a transaction. None of these is a
// mutating call for fault injection.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "os/io_error.hpp"
#include "os/registry_hive.hpp"

namespace zarvo::os {

IoResult<> sim_registry_set_raw(std::string_view key, std::string_view name, std::uint32_t type,
                                std::span<const std::uint8_t> data);
IoResult<std::optional<RawRegValue>> sim_registry_raw_value(std::string_view key, std::string_view name);
IoResult<HiveDump> sim_registry_dump();

// Plants a value in the machine hive (HKEY_LOCAL_MACHINE) of the sim root, which the
// program itself only reads.
IoResult<> sim_machine_registry_set_raw(std::string_view key, std::string_view name, std::uint32_t type,
                                        std::span<const std::uint8_t> data);

}  // namespace zarvo::os

/*
 * Turns a registry backend into one comparable dump of its hive, failing the current test when
 * that cannot be done, and prints raw registry values for gtest failure messages.
 */
#include "support/registry_snapshot.hpp"

#include <gtest/gtest.h>

namespace zarvo::test {

os::HiveDump registry_snapshot(const RegistryBackend& registry) {
    const auto* hive = dynamic_cast<const os::HiveRegistry*>(&registry);
    if (!hive) {
        ADD_FAILURE() << "registry_snapshot: only the memory and the twin's registry can be listed";
        return {};
    }
    auto dump = hive->dump();
    if (!dump) {
        ADD_FAILURE() << "registry_snapshot: " << dump.error().text;
        return {};
    }
    return std::move(*dump);
}

}  // namespace zarvo::test

namespace zarvo::os {

void PrintTo(const RawRegValue& value, std::ostream* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    *out << '"' << value.name << "\" type=" << value.type << " data=";
    // Each byte becomes two lowercase hex digits, high nibble first: 0x3A prints as 3a.
    for (std::uint8_t b : value.data) *out << kHex[b >> 4] << kHex[b & 0xF];
}

}  // namespace zarvo::os

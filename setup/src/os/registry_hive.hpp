#pragma once
// A registry hive kept outside the Windows registry: the twin's folder tree and the
// in-memory hive of unit tests. `HiveRegistry` gives both the contract of the Win32
// backend (absent versus error, the value conversions, HRESULT error codes) and leaves
// only the storage of keys and their values to a `HiveStore`.
//
// Names are compared ignoring ASCII case, as Windows compares them (it also folds other
// letters; the engine's names are ASCII). A key keeps the spelling it was created with,
// a value keeps the spelling and the place it was first stored with: `value_names` lists
// values in the order they were first set, which is the order Windows usually gives.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/io_error.hpp"
#include "os/registry.hpp"
#include "os/registry_data.hpp"

namespace zarvo::os {

// A key path split into key names (WTF-8); empty for the root of the hive.
using KeyPath = std::vector<std::string>;

// Splits a key path at its backslashes. One trailing backslash is allowed; any other
// empty name is ERROR_BAD_PATHNAME. Text after a NUL is dropped (the system would stop
// there) and bytes that are not UTF-8 become U+FFFD, as on the way to UTF-16.
IoResult<KeyPath> parse_key_path(std::string_view path);
// The stored spelling of a value name: cut at a NUL, invalid bytes as U+FFFD.
std::string normalise_reg_name(std::string_view name);
// Key and value names match ignoring ASCII case.
bool same_reg_name(std::string_view a, std::string_view b);

// Where a hive keeps its keys. Calls are made with `mutex()` held.
class HiveStore {
public:
    virtual ~HiveStore() = default;
    virtual IoResult<bool> key_exists(const KeyPath& key) = 0;
    // The values of a key in their stored order; absent when the key does not exist.
    virtual IoResult<std::optional<std::vector<RawRegValue>>> load_values(const KeyPath& key) = 0;
    // Replaces the values of a key, creating every missing key on the path.
    virtual IoResult<> store_values(const KeyPath& key, const std::vector<RawRegValue>& values) = 0;
    // The names of an existing key's subkeys.
    virtual IoResult<std::vector<std::string>> subkey_names(const KeyPath& key) = 0;
    // Removes an existing key that has neither subkeys nor values.
    virtual IoResult<> remove_key(const KeyPath& key) = 0;

    std::mutex& mutex() { return m_mutex; }

private:
    std::mutex m_mutex;
};

// Every key of a hive with its values, parents before children, subkeys in name order;
// key paths joined with backslashes. For tests that compare a hive before and after.
using HiveDump = std::vector<std::pair<std::string, std::vector<RawRegValue>>>;

class HiveRegistry final : public RegistryBackend {
public:
    // `inject_faults`: every mutating operation first asks os::fault whether it fails.
    HiveRegistry(std::shared_ptr<HiveStore> store, std::string key_prefix, bool inject_faults);

    IoResult<std::optional<RegValue>> read_value(std::string_view key, std::string_view name) const override;
    IoResult<> set_value(std::string_view key, std::string_view name, const RegValue& value) const override;
    IoResult<> delete_value(std::string_view key, std::string_view name) const override;
    IoResult<std::vector<std::string>> value_names(std::string_view key) const override;
    bool key_exists(std::string_view key) const override;
    IoResult<bool> delete_key_if_empty(std::string_view key) const override;

    // For tests: stores a value of any type with exactly these bytes (creating the key),
    // reads a value back as stored (read_value decodes what this reads), and lists the
    // hive under the prefix. None of these counts as a mutating call for fault injection.
    IoResult<> set_raw(std::string_view key, std::string_view name, std::uint32_t type,
                       std::span<const std::uint8_t> data) const;
    IoResult<std::optional<RawRegValue>> raw_value(std::string_view key, std::string_view name) const;
    IoResult<HiveDump> dump() const;

private:
    IoResult<KeyPath> path_of(std::string_view key) const;
    std::optional<IoError> injected_fault() const;
    IoResult<> store_one(const KeyPath& path, RawRegValue value) const;
    IoResult<> dump_key(KeyPath& path, HiveDump& out) const;

    std::shared_ptr<HiveStore> m_store;
    std::string m_key_prefix;
    bool m_inject_faults;
};

}  // namespace zarvo::os

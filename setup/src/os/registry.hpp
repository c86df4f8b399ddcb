#pragma once
// The engine's access to the current user's registry hive. One abstract interface with
// seven operations in a fixed order; the Win32 implementation, the twin's file-backed
// one and an in-memory one for unit tests all keep the same contract.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "os/io_error.hpp"

namespace zarvo {

struct RegValue {
    struct String { std::string text; bool operator==(const String&) const = default; };
    struct Dword { std::uint32_t value; bool operator==(const Dword&) const = default; };
    struct Binary { std::vector<std::uint8_t> bytes; bool operator==(const Binary&) const = default; };
    std::variant<String, Dword, Binary> v;

    static RegValue string(std::string s) { return RegValue{String{std::move(s)}}; }
    static RegValue dword(std::uint32_t n) { return RegValue{Dword{n}}; }
    static RegValue binary(std::vector<std::uint8_t> b) { return RegValue{Binary{std::move(b)}}; }
    bool operator==(const RegValue&) const = default;
};

// Key paths are relative to HKEY_CURRENT_USER with backslashes; the empty value name
// is the key's default value. Failures carry HRESULT_FROM_WIN32 codes.
class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;
    virtual IoResult<std::optional<RegValue>> read_value(std::string_view key, std::string_view name) const = 0;
    virtual IoResult<> set_value(std::string_view key, std::string_view name, const RegValue& value) const = 0;
    virtual IoResult<> delete_value(std::string_view key, std::string_view name) const = 0;
    virtual IoResult<std::vector<std::string>> value_names(std::string_view key) const = 0;
    virtual bool key_exists(std::string_view key) const = 0;
    virtual IoResult<bool> delete_key_if_empty(std::string_view key) const = 0;
    // The text of a string value; absent for a value of another type, a missing one and
    // any failure. The same over read_value for every implementation.
    virtual std::optional<std::string> read_string(std::string_view key, std::string_view name) const;
};

// HRESULT_FROM_WIN32: 0x80070000 with the low 16 bits of a positive Win32 code.
constexpr std::int32_t hresult_from_win32(std::int32_t code) {
    return code <= 0 ? code : static_cast<std::int32_t>(0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFFu));
}

namespace os {
// The current user's hive under `key_prefix` (Win32: HKEY_CURRENT_USER; the twin: the
// file-backed registry of the sim root).
std::shared_ptr<RegistryBackend> current_user_registry(std::string key_prefix = {});

// The two hives a probe of installed system components reads.
enum class RegistryRoot : std::uint8_t { local_machine, current_user };

// Reads one value of an existing key of either hive: the key is opened by its name in
// the process's own registry view with KEY_READ and closed again, and never created.
// Absent when the key or the value does not exist. The twin's machine hive is a
// read-only folder of the sim root that tests seed (os/posix/sim_registry.hpp).
IoResult<std::optional<RegValue>> read_root_value(RegistryRoot root, std::string_view key, std::string_view name);
}  // namespace os

// A registry held in memory, for unit tests (same contract, no system calls).
std::shared_ptr<RegistryBackend> make_memory_registry();

}  // namespace zarvo

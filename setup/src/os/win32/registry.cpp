// The current user's registry through the Win32 registry functions. Every operation
// opens the key it needs and closes it before returning, so the object holds nothing
// but its prefix and can be shared between threads without a lock.
#include "os/registry.hpp"

#include <windows.h>

#include "os/registry_data.hpp"
#include "os/win32/handle.hpp"
#include "os/win32/wide.hpp"

namespace zarvo::os {
namespace {

// Rights asked for when reading, and when writing or deleting values.
constexpr REGSAM kRead = KEY_READ;
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

// An open registry key, closed when it goes out of scope.
struct RegKeyTraits {
    using Raw = HKEY;
    static Raw invalid() { return nullptr; }
    static void close(Raw h) { ::RegCloseKey(h); }
};
using RegKey = win32::UniqueHandle<RegKeyTraits>;

IoError error_of(LSTATUS status) { return registry_error(static_cast<std::int32_t>(status)); }

struct KeyInfo {
    DWORD subkeys = 0;
    DWORD values = 0;
    DWORD longest_value_name = 0;  // in characters, without the NUL
};

LSTATUS query_info(HKEY key, KeyInfo& info) {
    DWORD longest_data = 0;
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &info.subkeys, nullptr, nullptr, &info.values,
                            &info.longest_value_name, &longest_data, nullptr, nullptr);
}

// Reads one value of an existing key opened with KEY_READ in the process's own view.
IoResult<std::optional<RegValue>> read_key_value(HKEY root, const std::wstring& path, std::string_view name) {
    RegKey k;
    {
        HKEY raw = nullptr;
        const LSTATUS open = RegOpenKeyExW(root, path.c_str(), 0, kRead, &raw);
        if (open == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (open != ERROR_SUCCESS) return io_fail(error_of(open));
        k.reset(raw);
    }

    const std::wstring wname = win32::to_wide(name);
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) return io_fail(error_of(status));

    // A DWORD is read into 8 bytes: longer data is the system's ERROR_MORE_DATA,
    // shorter or longer than 4 bytes is invalid data (decode_reg_data).
    std::vector<std::uint8_t> data(type == REG_DWORD ? 8 : size);
    for (;;) {
        DWORD got = static_cast<DWORD>(data.size());
        status = RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, data.data(), &got);
        // The value may have grown since its size was asked for; a DWORD may not.
        if (status == ERROR_MORE_DATA && type != REG_DWORD) {
            data.resize(got);
            continue;
        }
        if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (status != ERROR_SUCCESS) return io_fail(error_of(status));
        data.resize(got);
        break;
    }
    auto value = decode_reg_data(type, data);
    if (!value) return io_fail(value.error());
    return std::optional<RegValue>(std::move(*value));
}

class Win32Registry final : public RegistryBackend {
public:
    explicit Win32Registry(std::string key_prefix) : m_key_prefix(std::move(key_prefix)) {}

    IoResult<std::optional<RegValue>> read_value(std::string_view key, std::string_view name) const override {
        return read_key_value(HKEY_CURRENT_USER, full_path(key), name);
    }

    IoResult<> set_value(std::string_view key, std::string_view name, const RegValue& value) const override {
        auto encoded = encode_reg_value(value);
        if (!encoded) return io_fail(encoded.error());
        HKEY raw = nullptr;
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, full_path(key).c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, kReadWrite, nullptr, &raw, nullptr);
        if (status != ERROR_SUCCESS) return io_fail(error_of(status));
        const RegKey k(raw);
        status = RegSetValueExW(k.get(), win32::to_wide(name).c_str(), 0, encoded->type, encoded->data.data(),
                                static_cast<DWORD>(encoded->data.size()));
        if (status != ERROR_SUCCESS) return io_fail(error_of(status));
        return {};
    }

    IoResult<> delete_value(std::string_view key, std::string_view name) const override {
        RegKey k;
        const LSTATUS open = open_key(key, kReadWrite, k);
        if (open == ERROR_FILE_NOT_FOUND) return {};
        if (open != ERROR_SUCCESS) return io_fail(error_of(open));
        const LSTATUS status = RegDeleteValueW(k.get(), win32::to_wide(name).c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return io_fail(error_of(status));
        return {};
    }

    IoResult<std::vector<std::string>> value_names(std::string_view key) const override {
        std::vector<std::string> names;
        RegKey k;
        const LSTATUS open = open_key(key, kRead, k);
        if (open == ERROR_FILE_NOT_FOUND) return names;
        if (open != ERROR_SUCCESS) return io_fail(error_of(open));
        KeyInfo info;
        if (const LSTATUS status = query_info(k.get(), info); status != ERROR_SUCCESS) return io_fail(error_of(status));
        std::vector<wchar_t> buf(static_cast<std::size_t>(info.longest_value_name) + 1);
        for (DWORD i = 0; i < info.values; ++i) {
            DWORD chars = static_cast<DWORD>(buf.size());
            // The list ends at the first value that cannot be enumerated (one deleted or
            // renamed meanwhile, say).
            if (RegEnumValueW(k.get(), i, buf.data(), &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names.push_back(win32::from_wide_lossy(std::wstring_view(buf.data(), chars)));
        }
        return names;
    }

    bool key_exists(std::string_view key) const override {
        RegKey k;
        return open_key(key, kRead, k) == ERROR_SUCCESS;
    }

    IoResult<bool> delete_key_if_empty(std::string_view key) const override {
        {
            RegKey k;
            const LSTATUS open = open_key(key, kRead, k);
            if (open == ERROR_FILE_NOT_FOUND) return false;
            if (open != ERROR_SUCCESS) return io_fail(error_of(open));
            KeyInfo info;
            if (const LSTATUS s = query_info(k.get(), info); s != ERROR_SUCCESS) return io_fail(error_of(s));
            if (info.subkeys != 0) {
                // Key names are at most 255 characters.
                wchar_t name[256];
                DWORD chars = 256;
                if (RegEnumKeyExW(k.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
                    return false;
            }
            if (const LSTATUS s = query_info(k.get(), info); s != ERROR_SUCCESS) return io_fail(error_of(s));
            if (info.values != 0) {
                std::vector<wchar_t> buf(static_cast<std::size_t>(info.longest_value_name) + 1);
                DWORD chars = static_cast<DWORD>(buf.size());
                if (RegEnumValueW(k.get(), 0, buf.data(), &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
                    return false;
            }
        }
        const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, full_path(key).c_str());
        if (status != ERROR_SUCCESS) return io_fail(error_of(status));
        return true;
    }

private:
    std::wstring full_path(std::string_view key) const {
        std::string path = m_key_prefix;
        path += key;
        return win32::to_wide(path);
    }

    // Opens an existing key in the process's own registry view (no WOW64 flag).
    LSTATUS open_key(std::string_view key, REGSAM access, RegKey& out) const {
        HKEY raw = nullptr;
        const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, full_path(key).c_str(), 0, access, &raw);
        if (status == ERROR_SUCCESS) out.reset(raw);
        return status;
    }

    std::string m_key_prefix;
};

}  // namespace

IoResult<std::optional<RegValue>> read_root_value(RegistryRoot root, std::string_view key, std::string_view name) {
    return read_key_value(root == RegistryRoot::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                          win32::to_wide(key), name);
}

std::shared_ptr<RegistryBackend> current_user_registry(std::string key_prefix) {
    // Not make_shared: with MinGW's static C++ library in C++23 mode its inline use of
    // type_info::operator== clashes with the library's own copy at link time.
    return std::shared_ptr<RegistryBackend>(new Win32Registry(std::move(key_prefix)));
}

}  // namespace zarvo::os

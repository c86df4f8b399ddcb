// The process environment of the product: environment variables, the user's known
// folders, the temp folder, the display language and the process's own facts.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include "os/env.hpp"
#include "os/win32/handle.hpp"
#include "os/win32/wide.hpp"

namespace zarvo::os {
namespace {

// The folder ids, spelled out here so that nothing depends on which GUID symbols a
// particular SDK's import libraries carry.
constexpr GUID kLocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
constexpr GUID kRoamingAppData = {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
constexpr GUID kPrograms = {0xA77F5D77, 0x2E2B, 0x44C3, {0xA6, 0xA2, 0xAB, 0xA6, 0x01, 0x05, 0x4A, 0x51}};
constexpr GUID kDesktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};

// Calls a Win32 "fill this buffer" function that answers the length it wrote, or the
// size it needs when the buffer is too small, growing the buffer until it fits.
template <class Fill>
std::optional<std::wstring> fill_growing(Fill fill) {
    std::wstring buf(MAX_PATH + 1, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD n = fill(buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(std::max<std::size_t>(n + 1, buf.size() * 2));
    }
    return std::nullopt;
}

using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
    const std::wstring wname = win32::to_wide(name);
    std::wstring buf(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            // Zero is both "not set" and "set to the empty text"; the error tells them apart.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string{};
        }
        if (n < buf.size()) {
            buf.resize(n);
            return win32::from_wide(buf);
        }
        buf.resize(n);  // n counts the terminating zero when the buffer was too small
    }
}

void unset_env(std::string_view name) {
    detail::keep_for_programs(name);
    // The process's own block, which the system's calls read and child processes inherit.
    ::SetEnvironmentVariableW(win32::to_wide(name).c_str(), nullptr);
}

IoResult<std::string> known_folder(KnownFolder which) {
    const GUID* id = nullptr;
    switch (which) {
        case KnownFolder::local_app_data: id = &kLocalAppData; break;
        case KnownFolder::roaming_app_data: id = &kRoamingAppData; break;
        case KnownFolder::programs: id = &kPrograms; break;
        case KnownFolder::desktop: id = &kDesktop; break;
    }
    if (!id) return io_fail(IoError::from_os(E_INVALIDARG));
    PWSTR path = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(*id, 0, nullptr, &path);
    // The buffer is the caller's to free whether or not the call succeeded.
    std::string result = SUCCEEDED(hr) && path ? win32::from_wide(path) : std::string{};
    ::CoTaskMemFree(path);
    if (FAILED(hr)) return io_fail(IoError::from_os(static_cast<std::int32_t>(hr)));
    return result;
}

std::string temp_dir() {
    // GetTempPath2W exists from Windows 11 and recent Windows 10 builds on (not on Wine 8),
    // so it is looked up at run time.
    static const auto get_temp_path2 = reinterpret_cast<GetTempPath2Fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    const auto path = fill_growing([](wchar_t* buf, DWORD size) {
        return get_temp_path2 ? get_temp_path2(size, buf) : ::GetTempPathW(size, buf);
    });
    return path ? win32::from_wide(*path) : std::string{};
}

std::uint16_t user_ui_language() { return ::GetUserDefaultUILanguage(); }

std::optional<std::string> module_file_name() {
    // GetModuleFileNameW answers the buffer size when it had to cut the path short.
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            return win32::from_wide(buf);
        }
        if (buf.size() >= 65536) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

std::vector<std::string> command_line_args() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    const win32::LocalMem owner(reinterpret_cast<HLOCAL>(argv));
    std::vector<std::string> args;
    if (!argv) return args;
    for (int i = 0; i < argc; ++i) args.push_back(win32::from_wide(argv[i]));
    return args;
}

}  // namespace zarvo::os

#include "support/host.hpp"

#include "os/env.hpp"

#ifdef _WIN32
#include <windows.h>

#include "os/win32/wide.hpp"
#else
#include <stdlib.h>
#endif

namespace zarvo::test {

bool running_under_wine() {
#ifdef _WIN32
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::filesystem::path native_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

bool set_env(std::string_view name, const std::optional<std::string>& value) {
#ifdef _WIN32
    const std::wstring wide_value = os::win32::to_wide(value.value_or(""));
    return ::SetEnvironmentVariableW(os::win32::to_wide(name).c_str(), value ? wide_value.c_str() : nullptr) != 0;
#else
    const std::string n(name);
    return (value ? ::setenv(n.c_str(), value->c_str(), 1) : ::unsetenv(n.c_str())) == 0;
#endif
}

ScopedEnv::ScopedEnv(std::string_view name, const std::optional<std::string>& value)
    : m_name(name), m_old(os::get_env(name)) {
    set_env(m_name, value);
}

ScopedEnv::~ScopedEnv() { set_env(m_name, m_old); }

std::filesystem::path built_setup_exe() {
    if (auto named = os::get_env("ZARVO_SETUP_EXE")) return native_path(*named);
#ifdef _WIN32
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return std::filesystem::path(self).parent_path().parent_path().parent_path() / "zarvo-setup.exe";
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "zarvo-setup";
#endif
}

}  // namespace zarvo::test

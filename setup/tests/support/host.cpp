/*
 * Test helpers over the host system, each with a Windows branch and a POSIX branch for the twin
 * build, where os::sim maps Windows-style paths onto host paths. Under Wine, entries that Windows
 * calls cannot make are made by starting /bin programs, with Unix names from
 * wine_get_unix_file_name. run_host_program then polls a condition for their effect. ScopedEnv
 * pairs os::get_env with set_env to put a variable back when a scope ends.
 */
#include "support/host.hpp"

#include "os/env.hpp"
#include "os/fs.hpp"

#ifdef _WIN32
#include <windows.h>

#include <winioctl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <vector>

#include "os/win32/wide.hpp"
#else
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "os/posix/sim.hpp"
#endif

namespace zarvo::test {

bool running_under_wine() {
#ifdef _WIN32
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports wine_get_version and a Windows ntdll does not, so the lookup tells the
    // two apart.
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::filesystem::path native_path(std::string_view utf8) {
    // Going through u8string makes the text read as UTF-8 whatever the current code page is.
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
    // The last argument to setenv, 1, overwrites a value that is already there.
    return (value ? ::setenv(n.c_str(), value->c_str(), 1) : ::unsetenv(n.c_str())) == 0;
#endif
}

// The old value is read before the new one is set, so a variable that was unset is remembered as
// absent and removed again by the destructor.
ScopedEnv::ScopedEnv(std::string_view name, const std::optional<std::string>& value)
    : m_name(name), m_old(os::get_env(name)) {
    set_env(m_name, value);
}

ScopedEnv::~ScopedEnv() { set_env(m_name, m_old); }

#ifdef _WIN32
namespace {

// A junction: a folder whose mount-point reparse data names the target folder.
bool make_junction(const std::wstring& link, const std::wstring& target) {
    // The link folder must not exist yet. It is created empty and removed again if any later step
    // fails.
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all, and
    // FILE_FLAG_OPEN_REPARSE_POINT opens the folder itself.
    HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ::RemoveDirectoryW(link.c_str());
        return false;
    }
    const std::wstring substitute = L"\\??\\" + target;
    const std::size_t sub_bytes = substitute.size() * sizeof(wchar_t);
    const std::size_t print_bytes = target.size() * sizeof(wchar_t);
    // Tag, data length, reserved; then the mount-point header of four 16-bit fields and
    // both names, each followed by a terminating zero.
    const std::size_t path_bytes = sub_bytes + sizeof(wchar_t) + print_bytes + sizeof(wchar_t);
    // Example: target C:\a has 4 characters and its substitute has 8, so sub_bytes is 16,
    // print_bytes 8, path_bytes 16+2+8+2 = 28, data_bytes 36 and the buffer 44 bytes.
    const std::size_t data_bytes = 8 + path_bytes;
    // The buffer starts zeroed, which already supplies the reserved field and both terminating
    // zeros.
    std::vector<std::byte> buffer(8 + data_bytes);
    auto put16 = [&](std::size_t at, std::size_t v) {
        const auto n = static_cast<std::uint16_t>(v);
        std::memcpy(buffer.data() + at, &n, 2);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    // The data length counts everything after the 8-byte tag, length and reserved header.
    put16(4, data_bytes);
    // Offsets are relative to the start of the names: the substitute name at 0, and the print name
    // after the substitute and its zero.
    put16(8, 0);
    put16(10, sub_bytes);
    put16(12, sub_bytes + sizeof(wchar_t));
    put16(14, print_bytes);
    std::memcpy(buffer.data() + 16, substitute.data(), sub_bytes);
    std::memcpy(buffer.data() + 16 + sub_bytes + sizeof(wchar_t), target.data(), print_bytes);
    DWORD returned = 0;
    const bool made = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        nullptr, 0, &returned, nullptr) != 0;
    ::CloseHandle(h);
    if (!made) ::RemoveDirectoryW(link.c_str());
    return made;
}

}  // namespace
#endif

bool make_link(std::string_view link, std::string_view target, bool to_folder) {
#ifdef _WIN32
    const std::wstring l = os::win32::to_wide(link);
    const std::wstring t = os::win32::to_wide(target);
    // ALLOW_UNPRIVILEGED_CREATE lets the call work without elevation where the system permits it.
    const DWORD flags = (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Some systems (Wine among them) answer success without making anything: only a
    // reparse point that is really there counts.
    auto is_reparse_point = [&l] {
        const DWORD attributes = ::GetFileAttributesW(l.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    // A link is accepted only when the attributes show a reparse point. Otherwise a junction is
    // tried, and only for a folder with a rooted target.
    if (::CreateSymbolicLinkW(l.c_str(), t.c_str(), flags) && is_reparse_point()) return true;
    // A junction always names a full path.
    return to_folder && os::root_length(target) > 0 && make_junction(l, t) && is_reparse_point();
#else
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto host_link = os::sim::to_host(link);
    // A relative target stays relative, as in a Windows link.
    std::optional<fs::path> host_target;
    // A rooted target is mapped to its host path. A relative one only has its backslashes turned
    // into slashes, so it stays relative to the link's folder.
    if (os::root_length(target) > 0) {
        host_target = os::sim::to_host(target);
    } else {
        std::string relative(target);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        host_target = native_path(relative);
    }
    if (!host_link || !host_target) return false;
    // std::filesystem takes the target first and the link second, as ln does.
    if (to_folder)
        fs::create_directory_symlink(*host_target, *host_link, ec);
    else
        fs::create_symlink(*host_target, *host_link, ec);
    return !ec;
#endif
}

#ifdef _WIN32
namespace {

// The Unix name of a Windows path, through Wine's own call; absent outside Wine.
std::optional<std::wstring> unix_name_of(std::string_view path) {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    // The function is looked up at run time, so the Windows build also runs outside Wine, where
    // the lookup yields null.
    const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) return std::nullopt;
    char* name = unix_name(os::win32::to_wide(path).c_str());  // on the process heap
    if (!name) return std::nullopt;
    std::wstring wide = os::win32::to_wide(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return wide;
}

// Runs the Unix program `program` (a Windows path to it) with `args` (Unix names), then
// waits up to a minute until `done` holds. Wine starts a Unix program like any other
// but hands back no handle to wait on, so the program's effect is looked for instead.
bool run_host_program(const wchar_t* program, std::wstring_view name, const std::vector<std::wstring>& args,
                      const std::function<bool()>& done) {
    std::wstring command(name);
    for (const std::wstring& arg : args) command += L" \"" + arg + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Both handles are closed at once and nothing waits on them; only `done` tells when the
    // program has finished.
    if (process.hThread) ::CloseHandle(process.hThread);
    if (process.hProcess) ::CloseHandle(process.hProcess);
    // 6000 polls spaced 10 ms apart make up the minute.
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        ::Sleep(10);
    }
    return false;
}

// GetFileAttributesW reports on a symbolic link itself, not its target.
bool exists_no_follow(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace
#endif

bool make_host_link(std::string_view link, std::string_view target, bool to_folder) {
#ifdef _WIN32
    (void)to_folder;  // a Unix link is the same for both
    const auto host_link = unix_name_of(link), host_target = unix_name_of(target);
    if (!host_link || !host_target) return false;
    const std::wstring wide_link = os::win32::to_wide(link);
    // `--` ends option parsing, so names starting with a dash stay names. The link counts as made
    // once it appears at its Windows path.
    return run_host_program(L"Z:\\bin\\ln", L"ln -s --", {*host_target, *host_link},
                            [&] { return exists_no_follow(wide_link); });
#else
    return make_link(link, target, to_folder);
#endif
}

bool make_host_entry(std::string_view folder, std::string_view name, bool to_folder) {
#ifdef _WIN32
    const auto host_folder = unix_name_of(folder);
    if (!host_folder) return false;
    // The name is joined to the Unix folder as it stands, so a backslash in it stays inside the
    // one Unix name.
    const std::wstring host_entry = *host_folder + L"/" + os::win32::to_wide(name);
    const std::string wanted(name);
    // The entry counts as made once the folder's listing shows it, among the entries or among the
    // names list_dir puts into `odd`.
    auto listed = [&] {
        std::vector<std::string> odd;
        const auto entries = os::list_dir(folder, &odd);
        if (!entries) return false;
        return std::ranges::find(odd, wanted) != odd.end() ||
               std::ranges::any_of(*entries, [&](const os::DirEntry& e) { return e.name == wanted; });
    };
    if (to_folder) return run_host_program(L"Z:\\bin\\mkdir", L"mkdir --", {host_entry}, listed);
    return run_host_program(L"Z:\\bin\\touch", L"touch --", {host_entry}, listed);
#else
    auto host = os::sim::to_host(folder);
    if (!host) return false;
    const std::filesystem::path entry = *host / native_path(name);
    std::error_code ec;
    if (to_folder) return std::filesystem::create_directory(entry, ec);
    // The temporary stream creates the file, or empties one already there, and closes it at once.
    std::ofstream{entry};
    return std::filesystem::exists(entry, ec);
#endif
}

bool set_read_only(std::string_view path) {
#ifdef _WIN32
    const std::wstring wide = os::win32::to_wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // The other attributes are kept, and only the read-only one is added.
    return attributes != INVALID_FILE_ATTRIBUTES &&
           ::SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_READONLY) != 0;
#else
    using std::filesystem::perms;
    auto host = os::sim::to_host(path);
    if (!host) return false;
    std::error_code ec;
    // All three write bits are removed, not only the owner's.
    std::filesystem::permissions(*host, perms::owner_write | perms::group_write | perms::others_write,
                                 std::filesystem::perm_options::remove, ec);
    return !ec;
#endif
}

bool remove_host_tree(std::string_view path) {
#ifdef _WIN32
    const auto host_path = unix_name_of(path);
    if (!host_path) return false;
    const std::wstring wide_path = os::win32::to_wide(path);
    // The condition here is the reverse of the making helpers: success is the folder no longer
    // being seen.
    return run_host_program(L"Z:\\bin\\rm", L"rm -rf --", {*host_path}, [&] { return !exists_no_follow(wide_path); });
#else
    (void)path;
    return false;
#endif
}

std::filesystem::path built_setup_exe() {
    if (auto named = os::get_env("ZARVO_SETUP_EXE")) return native_path(*named);
#ifdef _WIN32
    std::wstring self(32768, L'\0');
    // GetModuleFileNameW returns the number of characters copied, which becomes the string's
    // length; 32768 covers the longest long path.
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return std::filesystem::path(self).parent_path().parent_path().parent_path() / "zarvo-setup.exe";
#else
    // /proc/self/exe is a Linux link to this program's own file.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "zarvo-setup";
#endif
}

}  // namespace zarvo::test

// The file system of the product: the wide Win32 file API. Paths are made full with
// GetFullPathNameW (which resolves ".", "..", forward slashes and relative paths as
// the plain API would) and given the "\\?\" prefix when long, so that folders deeper
// than MAX_PATH work everywhere.
#include <windows.h>

#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "os/fs.hpp"
#include "os/win32/handle.hpp"
#include "os/win32/wide.hpp"

namespace zarvo::os {
namespace {

using win32::FileHandle;
using win32::FindHandle;

// CreateDirectoryW's limit for plain paths (MAX_PATH less room for an 8.3 name); the
// other calls allow MAX_PATH. Past it only the prefixed form works.
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;

IoError last_error() { return IoError::from_os(static_cast<std::int32_t>(::GetLastError())); }

// The full form of a path as GetFullPathNameW gives it; the path itself when the call
// fails (the call that uses the path then reports the problem).
std::wstring full_path_name(const std::wstring& path) {
    std::wstring full(std::max<std::size_t>(path.size() + 1, MAX_PATH), L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return path;
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n);
    }
}

std::wstring wide_path(std::string_view path) {
    std::wstring w = win32::to_wide(path);
    // A prefixed path is taken literally by the system; it is already what we build.
    if (w.starts_with(LR"(\\?\)")) return w;
    std::replace(w.begin(), w.end(), L'/', L'\\');
    if (w.empty()) return w;
    const std::wstring full = full_path_name(w);
    if (full.size() < kPlainPathLimit) return full;
    if (full.starts_with(LR"(\\.\)")) return full;  // device paths are never rewritten
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

// What a path is, as far as links go. Symbolic links and junctions are name
// surrogates; other reparse points (cloud placeholders, deduplicated files) are ordinary
// files and folders for us. A reparse point whose tag is 0 or cannot be read is a link
// of a kind we cannot tell: Wine shows a Unix symbolic link to a folder so, and there
// the calls that remove or move it act on the folder it points at. Such a link is never
// entered, removed or moved.
enum class LinkKind { none, link, unknown_link };

LinkKind link_kind(DWORD attributes, std::optional<DWORD> tag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return LinkKind::none;
    if (!tag || *tag == 0) return LinkKind::unknown_link;
    return IsReparseTagNameSurrogate(*tag) ? LinkKind::link : LinkKind::none;
}

// The reparse tag of a path, read without following it; absent when it cannot be read.
std::optional<DWORD> reparse_tag(const std::wstring& path) {
    WIN32_FIND_DATAW data{};
    FindHandle find(::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (!find) return std::nullopt;
    return data.dwReserved0;
}

// True in a process that Wine runs: its ntdll has an export that Windows' has not.
bool under_wine() {
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// The final path of an entry itself (a link is opened, not followed), absent when it
// cannot be read.
std::optional<std::wstring> final_path(const std::wstring& path) {
    FileHandle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return std::nullopt;
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h.get(), out.data(), static_cast<DWORD>(out.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n);
    }
}

// The final path of the folder that is listed or holds an entry, read once for all
// its entries, and only under Wine (see reached_through_own_link).
std::optional<std::wstring> folder_final_path(const std::wstring& folder) {
    if (!under_wine()) return std::nullopt;
    return final_path(folder);
}

// Under Wine a Unix symbolic link to a file shows as the plain file it points at: no
// reparse point, no tag, and deleting or moving it deletes or moves that file. It shows
// in one place only: its final path is its target's, not its folder's final path and
// its own name. The folder's final path is what is compared, not the path as written,
// so that a folder on the way that is itself a link (an install folder moved elsewhere,
// a linked Desktop) changes nothing. On Windows every link has a reparse point and a
// tag, so this is asked under Wine only (`folder_final` is absent elsewhere).
bool reached_through_own_link(const std::wstring& entry, std::wstring_view name,
                              const std::optional<std::wstring>& folder_final) {
    if (!folder_final) return false;
    const std::optional<std::wstring> own = final_path(entry);
    if (!own) return false;
    std::wstring expected = *folder_final;
    if (!expected.ends_with(L'\\')) expected += L'\\';
    expected += name;
    return ::CompareStringOrdinal(own->data(), static_cast<int>(own->size()), expected.data(),
                                  static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
}

// The same for a single path: its folder and name are split off the full path.
bool reached_through_own_link(const std::wstring& path) {
    if (!under_wine()) return false;
    std::wstring_view whole = path;
    while (whole.size() > 1 && whole.back() == L'\\') whole.remove_suffix(1);
    const std::size_t cut = whole.rfind(L'\\');
    if (cut == std::wstring_view::npos || cut + 1 == whole.size()) return false;
    std::wstring folder(whole.substr(0, cut));
    if (folder.ends_with(L':')) folder += L'\\';  // a drive's root
    return reached_through_own_link(std::wstring(whole), whole.substr(cut + 1), folder_final_path(folder));
}

// The kind of a listed entry, its folder's final path read already.
LinkKind entry_kind(const std::wstring& folder, const WIN32_FIND_DATAW& e,
                    const std::optional<std::wstring>& folder_final) {
    const LinkKind kind = link_kind(e.dwFileAttributes, e.dwReserved0);
    if (kind != LinkKind::none || (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kind;
    const std::wstring entry = folder + (folder.ends_with(L'\\') ? L"" : L"\\") + e.cFileName;
    return reached_through_own_link(entry, e.cFileName, folder_final) ? LinkKind::unknown_link : LinkKind::none;
}

// The kind of one path, without following it.
LinkKind path_kind(const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return link_kind(attributes, reparse_tag(path));
    return reached_through_own_link(path) ? LinkKind::unknown_link : LinkKind::none;
}

// The failure of a call that would remove or move a link of a kind we cannot tell.
IoError unknown_link_error() {
    return IoError::custom(IoKind::other,
                           "a link of a kind the system does not name; it was left in place, since removing or "
                           "moving it here would act on what it points to");
}

// Fails when `path` is a link of a kind we cannot tell (see LinkKind), so that the call
// about to remove or move it never reaches what it points at.
IoResult<> refuse_unknown_link(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    if (path_kind(path, attributes) == LinkKind::unknown_link) return io_fail(unknown_link_error());
    return {};
}

// Clears the read-only attribute of `path`; true when it was set and is now clear.
bool clear_read_only(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
    return ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != 0;
}

// DeleteFileW or RemoveDirectoryW, which a read-only attribute refuses with
// ERROR_ACCESS_DENIED: with ReadOnly::clear the attribute is cleared and the call made
// once more. The error left for GetLastError is the call's own.
BOOL remove_entry(const std::wstring& path, bool folder, ReadOnly read_only) {
    auto remove = [&] { return folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str()); };
    if (remove()) return TRUE;
    const DWORD error = ::GetLastError();
    if (read_only == ReadOnly::clear && error == ERROR_ACCESS_DENIED && clear_read_only(path)) return remove();
    ::SetLastError(error);
    return FALSE;
}

IoResult<FileInfo> info_no_follow(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return io_fail(last_error());
    FileInfo info;
    info.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.is_link = path_kind(path, data.dwFileAttributes) != LinkKind::none;
    if (!info.is_dir && !info.is_link)
        info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return info;
}

IoResult<FileInfo> info_follow(const std::wstring& path) {
    // No access is asked for, only attributes, so sharing modes of others never matter;
    // backup semantics let the call open folders too.
    FileHandle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return io_fail(last_error());
    BY_HANDLE_FILE_INFORMATION data{};
    if (!::GetFileInformationByHandle(h.get(), &data)) return io_fail(last_error());
    FileInfo info;
    info.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!info.is_dir) info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return info;
}

void note(std::optional<IoError>& first, IoError e) {
    if (!first) first = std::move(e);
}

// Empties a folder. A link inside (to a folder or a file) is removed as a link and
// never entered: RemoveDirectoryW and DeleteFileW act on the link itself. A link of a
// kind we cannot tell stays, and so does an entry whose name is not one name (see
// list_dir), and with either the folder.
void empty_folder(const std::wstring& folder, ReadOnly read_only, std::optional<IoError>& first) {
    // Under Wine a read-only folder is one whose entries cannot be deleted.
    if (read_only == ReadOnly::clear) clear_read_only(folder);
    WIN32_FIND_DATAW data{};
    const std::wstring pattern = folder + L"\\*";
    FindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) note(first, last_error());
        return;
    }
    std::vector<WIN32_FIND_DATAW> entries;
    do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") entries.push_back(data);
    } while (::FindNextFileW(find.get(), &data));
    find.reset();
    const std::optional<std::wstring> folder_final = folder_final_path(folder);
    for (const WIN32_FIND_DATAW& e : entries) {
        const std::string name = win32::from_wide(e.cFileName);
        if (!is_single_name(name)) {
            note(first, name_left_error(name));
            continue;
        }
        const std::wstring child = folder + L"\\" + e.cFileName;
        const LinkKind kind = entry_kind(folder, e, folder_final);
        if (kind == LinkKind::unknown_link) {
            note(first, unknown_link_error());
            continue;
        }
        const bool dir = (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (dir && kind == LinkKind::none) empty_folder(child, read_only, first);
        if (!remove_entry(child, dir, read_only) && ::GetLastError() != ERROR_FILE_NOT_FOUND) note(first, last_error());
    }
}

}  // namespace

IoResult<FileInfo> file_info(std::string_view path, bool follow) {
    const std::wstring w = wide_path(path);
    return follow ? info_follow(w) : info_no_follow(w);
}

bool path_exists(std::string_view path) {
    const std::wstring w = wide_path(path);
    const DWORD attributes = ::GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    // A link exists when its target does; a target we may not open still exists.
    const auto target = info_follow(w);
    if (target) return true;
    const std::int32_t err = target.error().os_code.value_or(0);
    return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND && err != ERROR_CANT_RESOLVE_FILENAME;
}

bool is_dir(std::string_view path) {
    const std::wstring w = wide_path(path);
    const DWORD attributes = ::GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    auto info = info_follow(w);
    return info && info->is_dir;
}

bool path_exists_no_follow(std::string_view path) {
    return ::GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

IoResult<std::string> link_target(std::string_view path) {
    const std::wstring w = wide_path(path);
    // The link itself is opened, not what it points at, which need not exist.
    FileHandle h(::CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr));
    if (!h) return io_fail(last_error());
    std::vector<std::byte> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    if (!::DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                           &size, nullptr))
        return io_fail(last_error());
    // The reparse data: the tag, two 16-bit sizes, then for both kinds of link the
    // substitute name's offset and length and the print name's (bytes into the names);
    // a symbolic link has 32 bits of flags before the names, a junction none.
    auto read = [&](std::size_t at, auto value) {
        if (at + sizeof(value) <= size) std::memcpy(&value, data.data() + at, sizeof(value));
        return value;
    };
    constexpr std::uint32_t kSymlinkRelative = 1;
    const auto tag = read(0, DWORD{0});
    if (tag != IO_REPARSE_TAG_SYMLINK && tag != IO_REPARSE_TAG_MOUNT_POINT)
        return io_fail(IoError::from_os(ERROR_NOT_A_REPARSE_POINT));
    const std::size_t names = tag == IO_REPARSE_TAG_SYMLINK ? 20 : 16;
    const std::size_t offset = read(8, WORD{0});
    const std::size_t length = read(10, WORD{0});
    // Data too short for its own header names nothing, like a name that is empty.
    if (size < names || names + offset + length > size || length % sizeof(wchar_t) != 0)
        return io_fail(IoError::from_os(ERROR_INVALID_REPARSE_DATA));
    std::wstring name(length / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), data.data() + names + offset, length);
    const bool relative = tag == IO_REPARSE_TAG_SYMLINK && (read(16, std::uint32_t{0}) & kSymlinkRelative) != 0;
    std::optional<std::string> target = link_name_to_path(win32::from_wide(w), win32::from_wide(name), relative);
    if (!target) return io_fail(IoError::from_os(ERROR_INVALID_REPARSE_DATA));
    return std::move(*target);
}

IoResult<> create_dir(std::string_view path) {
    if (!::CreateDirectoryW(wide_path(path).c_str(), nullptr)) return io_fail(last_error());
    return {};
}

IoResult<> remove_dir(std::string_view path) {
    const std::wstring w = wide_path(path);
    if (auto refused = refuse_unknown_link(w); !refused) return refused;
    if (!::RemoveDirectoryW(w.c_str())) return io_fail(last_error());
    return {};
}

IoResult<> remove_file(std::string_view path, ReadOnly read_only) {
    const std::wstring w = wide_path(path);
    if (auto refused = refuse_unknown_link(w); !refused) return refused;
    if (!remove_entry(w, false, read_only)) return io_fail(last_error());
    return {};
}

IoResult<> remove_tree(std::string_view path, ReadOnly read_only) {
    const std::wstring w = wide_path(path);
    auto info = info_no_follow(w);
    if (!info) return io_fail(std::move(info.error()));
    if (info->is_link) {
        // The link itself goes; whatever it points at stays.
        if (auto refused = refuse_unknown_link(w); !refused) return refused;
        const BOOL ok = info->is_dir ? ::RemoveDirectoryW(w.c_str()) : ::DeleteFileW(w.c_str());
        if (!ok) return io_fail(last_error());
        return {};
    }
    if (!info->is_dir) return io_fail(IoError::from_os(ERROR_DIRECTORY));
    std::optional<IoError> first;
    std::wstring folder = w;
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    empty_folder(folder, read_only, first);
    if (!remove_entry(w, true, read_only)) note(first, last_error());
    if (first) return io_fail(std::move(*first));
    return {};
}

IoResult<> rename(std::string_view from, std::string_view to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails with
    // ERROR_NOT_SAME_DEVICE instead of turning into a slow, non-atomic copy.
    const std::wstring source = wide_path(from);
    if (auto refused = refuse_unknown_link(source); !refused) return refused;
    if (!::MoveFileExW(source.c_str(), wide_path(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return io_fail(last_error());
    return {};
}

IoResult<> copy_file(std::string_view from, std::string_view to) {
    if (!::CopyFileW(wide_path(from).c_str(), wide_path(to).c_str(), FALSE)) return io_fail(last_error());
    return {};
}

IoResult<std::vector<DirEntry>> list_dir(std::string_view path, std::vector<std::string>* passed_over) {
    std::wstring folder = wide_path(path);
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    std::wstring pattern = folder;
    if (!pattern.ends_with(L'\\')) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    FindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
    std::vector<DirEntry> entries;
    if (!find) {
        const IoError error = last_error();
        // Only an empty drive root has not even "." to list.
        if (error.os_code == ERROR_FILE_NOT_FOUND) return entries;
        // A file is not a folder: answered the same on every system (some report the
        // pattern's name as invalid instead).
        const DWORD attributes = ::GetFileAttributesW(pattern.substr(0, pattern.size() - 2).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return io_fail(IoError::from_os(ERROR_DIRECTORY));
        return io_fail(error);
    }
    const std::optional<std::wstring> folder_final = folder_final_path(folder);
    do {
        const std::wstring_view wide_name = data.cFileName;
        if (wide_name == L"." || wide_name == L"..") continue;
        std::string name = win32::from_wide(wide_name);
        if (!is_single_name(name)) {
            if (passed_over) passed_over->push_back(std::move(name));
            continue;
        }
        const bool dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool link = entry_kind(folder, data, folder_final) != LinkKind::none;
        entries.push_back(DirEntry{std::move(name), dir, link});
    } while (::FindNextFileW(find.get(), &data));
    if (::GetLastError() != ERROR_NO_MORE_FILES) return io_fail(last_error());
    return entries;
}

std::optional<std::uint64_t> disk_free_bytes(std::string_view path) {
    std::wstring w = wide_path(path);
    if (!w.ends_with(L'\\')) w += L'\\';
    ULARGE_INTEGER available{};
    // The first answer is what the calling user may use, quotas included.
    if (!::GetDiskFreeSpaceExW(w.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
}

IoResult<> write_file(std::string_view path, std::string_view data) {
    auto file = File::open(path, File::Mode::create_truncate);
    if (!file) return io_fail(std::move(file.error()));
    return file->write_all(std::as_bytes(std::span(data.data(), data.size())));
}

IoResult<File> File::open(std::string_view path, Mode mode) {
    // Sharing: a file we read may be read by others and renamed or deleted (the loader
    // holds our own executable that way), but not written while we read it. A file we
    // write may be read and renamed by others, never written by two at once.
    DWORD access = GENERIC_READ, disposition = OPEN_EXISTING;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    switch (mode) {
        case Mode::read: break;
        case Mode::read_shared: share |= FILE_SHARE_WRITE; break;
        case Mode::create_truncate: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
        case Mode::create_new: access = GENERIC_WRITE; disposition = CREATE_NEW; break;
    }
    const HANDLE h = ::CreateFileW(wide_path(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return io_fail(last_error());
    return File(reinterpret_cast<std::intptr_t>(h));
}

IoResult<std::size_t> File::read(std::span<std::byte> buf) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
    if (!::ReadFile(reinterpret_cast<HANDLE>(m_handle), buf.data(), want, &got, nullptr)) {
        if (::GetLastError() == ERROR_HANDLE_EOF || ::GetLastError() == ERROR_BROKEN_PIPE) return 0;
        return io_fail(last_error());
    }
    return got;
}

IoResult<std::size_t> File::write(std::span<const std::byte> data) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(reinterpret_cast<HANDLE>(m_handle), data.data(), want, &put, nullptr)) return io_fail(last_error());
    return put;
}

IoResult<> File::flush() {
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(m_handle))) return io_fail(last_error());
    return {};
}

IoResult<std::uint64_t> File::size() {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(m_handle), &size)) return io_fail(last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool File::is_open() const { return m_handle != -1; }

void File::close() {
    if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(m_handle, -1)));
}

}  // namespace zarvo::os

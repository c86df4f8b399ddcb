// The twin's file system: Windows paths mapped into the sim root, errno mapped onto
// the Win32 codes Windows gives in the same situation, and every mutating call
// passed through fault injection first.
#include "os/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "os/fault.hpp"
#include "os/posix/errno_map.hpp"
#include "os/posix/sim.hpp"

namespace zarvo::os {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

// The host path of a Windows path. A relative path stays relative to the current
// folder, as on Windows; a network path or an unknown drive cannot be reached.
IoResult<std::string> host_of(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return io_fail(IoError::from_os(win32_error::invalid_name));
    if (auto host = sim::to_host(path)) return host->string();
    if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) return io_fail(IoError::from_os(win32_error::bad_net_path));
    if (path.empty() || is_sep(path[0]) || (path.size() >= 2 && path[1] == ':'))
        return io_fail(IoError::from_os(win32_error::path_not_found));
    std::string rel(path);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return rel;
}

bool host_is_dir(const std::string& host) {
    struct stat st{};
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool host_exists_no_follow(const std::string& host) {
    struct stat st{};
    return ::lstat(host.c_str(), &st) == 0;
}

std::string host_parent(const std::string& host) {
    std::size_t end = host.size();
    while (end > 1 && host[end - 1] == '/') --end;
    const std::size_t slash = host.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : host.substr(0, slash);
}

// Windows tells a missing file (2) from a missing folder on the way to it (3).
IoError error_at(int err, const std::string& host) {
    if (err == ENOENT && !host_is_dir(host_parent(host))) return IoError::from_os(win32_error::path_not_found);
    return posix::error_of_errno(err);
}

IoError last_error_at(const std::string& host) { return error_at(errno, host); }

// The injected failure of this mutating call, if the test armed one.
std::optional<IoError> injected() { return fault::on_mutating_call(); }

// Writes all of `data` to `fd`, repeating short and interrupted writes.
bool write_fully(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void note(std::optional<IoError>& first, IoError e) {
    if (!first) first = std::move(e);
}

// Windows refuses to delete a read-only file; the twin takes a file without its owner's
// write bit for one. With ReadOnly::clear the bit is given back first, as the attribute
// is cleared on Windows. False when the file is read-only and stays so.
bool writable_for_removal(int dir_fd, const char* name, ReadOnly read_only) {
    struct stat st{};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR))
        return true;
    return read_only == ReadOnly::clear && ::fchmodat(dir_fd, name, (st.st_mode & 07777) | S_IWUSR, 0) == 0;
}

void remove_entry(int dir_fd, const char* name, int flags, ReadOnly read_only, const std::string& host,
                  std::optional<IoError>& first) {
    if (auto e = injected()) return note(first, std::move(*e));
    if (flags == 0 && !writable_for_removal(dir_fd, name, read_only))
        return note(first, IoError::from_os(win32_error::access_denied));
    // An entry that vanished meanwhile is as good as removed.
    if (::unlinkat(dir_fd, name, flags) != 0 && errno != ENOENT) note(first, error_at(errno, host));
}

// Empties the open folder `fd` (taken over). Every step goes through the folder's own
// descriptor and opens subfolders with O_NOFOLLOW, so a link inside is removed as a
// link and never entered, even if an entry is swapped for a link meanwhile. An entry
// whose name is not one name of a Windows folder stays, as on Windows (see list_dir).
void empty_folder(int fd, const std::string& host, ReadOnly read_only, std::optional<IoError>& first) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        note(first, last_error_at(host));
        ::close(fd);
        return;
    }
    // Names are collected first: removing entries while reading may skip some.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!is_single_name(name)) {
            note(first, name_left_error(name));
            continue;
        }
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st{};
            is_dir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.emplace_back(std::string(name), is_dir);
    }
    const int dfd = ::dirfd(dir);
    for (const auto& [name, is_dir] : entries) {
        const std::string child = host + "/" + name;
        if (is_dir) {
            const int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                empty_folder(sub, child, read_only, first);
            else if (errno != ENOENT)
                note(first, last_error_at(child));
        }
        remove_entry(dfd, name.c_str(), is_dir ? AT_REMOVEDIR : 0, read_only, child, first);
    }
    ::closedir(dir);
}

}  // namespace

IoResult<FileInfo> file_info(std::string_view path, bool follow) {
    auto host = host_of(path);
    if (!host) return io_fail(std::move(host.error()));
    struct stat st{};
    if ((follow ? ::stat(host->c_str(), &st) : ::lstat(host->c_str(), &st)) != 0) return io_fail(last_error_at(*host));
    FileInfo info;
    info.is_link = S_ISLNK(st.st_mode);
    info.is_dir = S_ISDIR(st.st_mode);
    if (info.is_link) {
        // A Windows link to a folder is itself marked as a folder.
        info.is_dir = host_is_dir(*host);
    } else if (S_ISREG(st.st_mode)) {
        info.size = static_cast<std::uint64_t>(st.st_size);
    }
    return info;
}

bool path_exists(std::string_view path) {
    auto host = host_of(path);
    struct stat st{};
    return host && ::stat(host->c_str(), &st) == 0;
}

bool is_dir(std::string_view path) {
    auto host = host_of(path);
    return host && host_is_dir(*host);
}

bool path_exists_no_follow(std::string_view path) {
    auto host = host_of(path);
    return host && host_exists_no_follow(*host);
}

IoResult<std::string> link_target(std::string_view path) {
    auto host = host_of(path);
    if (!host) return io_fail(std::move(host.error()));
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(host->c_str(), target.data(), target.size());
        if (n < 0) {
            // Windows answers a plain file or folder so when asked for its link data.
            if (errno == EINVAL) return io_fail(IoError::from_os(win32_error::not_a_reparse_point));
            return io_fail(last_error_at(*host));
        }
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    std::filesystem::path resolved(target);
    if (resolved.is_relative()) resolved = std::filesystem::path(host_parent(*host)) / resolved;
    return sim::to_windows(resolved);
}

IoResult<> create_dir(std::string_view path) {
    if (auto e = injected()) return io_fail(std::move(*e));
    auto host = host_of(path);
    if (!host) return io_fail(std::move(host.error()));
    if (::mkdir(host->c_str(), 0777) != 0) return io_fail(last_error_at(*host));
    return {};
}

IoResult<> remove_dir(std::string_view path) {
    if (auto e = injected()) return io_fail(std::move(*e));
    auto host = host_of(path);
    if (!host) return io_fail(std::move(host.error()));
    struct stat st{};
    if (::lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (::unlink(host->c_str()) != 0) return io_fail(last_error_at(*host));
        return {};
    }
    if (::rmdir(host->c_str()) != 0) {
        if (errno == ENOTDIR) return io_fail(IoError::from_os(win32_error::directory));
        if (errno == EEXIST) return io_fail(posix::error_of_errno(ENOTEMPTY));
        return io_fail(last_error_at(*host));
    }
    return {};
}

IoResult<> remove_file(std::string_view path, ReadOnly read_only) {
    if (auto e = injected()) return io_fail(std::move(*e));
    auto host = host_of(path);
    if (!host) return io_fail(std::move(host.error()));
    if (!writable_for_removal(AT_FDCWD, host->c_str(), read_only))
        return io_fail(IoError::from_os(win32_error::access_denied));
    if (::unlink(host->c_str()) != 0) return io_fail(last_error_at(*host));
    return {};
}

IoResult<> remove_tree(std::string_view path, ReadOnly read_only) {
    auto host = host_of(path);
    if (!host) return io_fail(std::move(host.error()));
    struct stat st{};
    if (::lstat(host->c_str(), &st) != 0) return io_fail(last_error_at(*host));
    if (S_ISLNK(st.st_mode)) {
        // The link itself goes; whatever it points at stays.
        if (auto e = injected()) return io_fail(std::move(*e));
        if (::unlink(host->c_str()) != 0) return io_fail(last_error_at(*host));
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return io_fail(IoError::from_os(win32_error::directory));
    std::optional<IoError> first;
    const int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return io_fail(last_error_at(*host));
    empty_folder(fd, *host, read_only, first);
    if (auto e = injected()) {
        note(first, std::move(*e));
    } else if (::rmdir(host->c_str()) != 0) {
        note(first, last_error_at(*host));
    }
    if (first) return io_fail(std::move(*first));
    return {};
}

IoResult<> rename(std::string_view from, std::string_view to) {
    if (auto e = injected()) return io_fail(std::move(*e));
    auto src = host_of(from);
    if (!src) return io_fail(std::move(src.error()));
    auto dst = host_of(to);
    if (!dst) return io_fail(std::move(dst.error()));
    if (::rename(src->c_str(), dst->c_str()) == 0) return {};
    const int err = errno;
    if (err == ENOENT) {
        // Either the source is missing, or the destination's folder is.
        if (!host_exists_no_follow(*src)) return io_fail(error_at(err, *src));
        return io_fail(IoError::from_os(win32_error::path_not_found));
    }
    // A file cannot replace a folder nor a folder a file: Windows denies both.
    if (err == ENOTDIR && host_exists_no_follow(*dst) && !host_is_dir(*dst)) return io_fail(IoError::from_os(win32_error::access_denied));
    if (err == ENOTDIR) return io_fail(IoError::from_os(win32_error::path_not_found));
    if (err == EEXIST) return io_fail(posix::error_of_errno(ENOTEMPTY));
    return io_fail(posix::error_of_errno(err));
}

IoResult<> copy_file(std::string_view from, std::string_view to) {
    if (auto e = injected()) return io_fail(std::move(*e));
    auto src = host_of(from);
    if (!src) return io_fail(std::move(src.error()));
    auto dst = host_of(to);
    if (!dst) return io_fail(std::move(dst.error()));
    const int in = ::open(src->c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return io_fail(last_error_at(*src));
    struct stat in_st{};
    if (::fstat(in, &in_st) != 0 || S_ISDIR(in_st.st_mode)) {
        ::close(in);
        return io_fail(IoError::from_os(win32_error::access_denied));
    }
    // Copying a file onto itself would truncate it before reading: Windows refuses it
    // as a sharing violation, and so does the twin.
    struct stat out_st{};
    if (::stat(dst->c_str(), &out_st) == 0 && out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino) {
        ::close(in);
        return io_fail(IoError::from_os(win32_error::sharing_violation));
    }
    const int out = ::open(dst->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, in_st.st_mode & 0777);
    if (out < 0) {
        IoError e = last_error_at(*dst);
        ::close(in);
        return io_fail(std::move(e));
    }
    std::vector<char> buf(1 << 20);
    std::optional<IoError> failure;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = last_error_at(*src);
            break;
        }
        if (n == 0) break;
        if (!write_fully(out, buf.data(), static_cast<std::size_t>(n))) {
            failure = last_error_at(*dst);
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0 && !failure) failure = last_error_at(*dst);
    if (failure) {
        // No half-copied file is left behind under the destination's name.
        ::unlink(dst->c_str());
        return io_fail(std::move(*failure));
    }
    return {};
}

IoResult<std::vector<DirEntry>> list_dir(std::string_view path, std::vector<std::string>* passed_over) {
    auto host = host_of(path);
    if (!host) return io_fail(std::move(host.error()));
    DIR* dir = ::opendir(host->c_str());
    if (!dir) {
        // Listing goes through "<folder>\*": a missing folder is a missing path, and a
        // file is not a folder name.
        if (errno == ENOENT) return io_fail(IoError::from_os(win32_error::path_not_found));
        if (errno == ENOTDIR) return io_fail(IoError::from_os(win32_error::directory));
        return io_fail(last_error_at(*host));
    }
    std::vector<DirEntry> entries;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // The sim root maps a backslash to a folder boundary, as Windows reads one.
        if (!is_single_name(name)) {
            if (passed_over) passed_over->emplace_back(name);
            continue;
        }
        DirEntry entry{std::string(name), e->d_type == DT_DIR, e->d_type == DT_LNK};
        if (e->d_type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.is_dir = S_ISDIR(st.st_mode);
                entry.is_link = S_ISLNK(st.st_mode);
            }
        }
        // Windows marks a link to a folder as a folder too.
        if (entry.is_link) entry.is_dir = host_is_dir(*host + "/" + entry.name);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

std::optional<std::uint64_t> disk_free_bytes(std::string_view path) {
    auto host = host_of(path);
    if (!host) return std::nullopt;
    struct statvfs st{};
    if (::statvfs(host->c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

IoResult<> write_file(std::string_view path, std::string_view data) {
    if (auto e = injected()) return io_fail(std::move(*e));
    auto host = host_of(path);
    if (!host) return io_fail(std::move(host.error()));
    const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return io_fail(last_error_at(*host));
    const bool ok = write_fully(fd, data.data(), data.size());
    IoError e = ok ? IoError{} : last_error_at(*host);
    if (::close(fd) != 0 && ok) return io_fail(last_error_at(*host));
    if (!ok) return io_fail(std::move(e));
    return {};
}

IoResult<File> File::open(std::string_view path, Mode mode) {
    if (mode != Mode::read && mode != Mode::read_shared) {
        if (auto e = injected()) return io_fail(std::move(*e));
    }
    auto host = host_of(path);
    if (!host) return io_fail(std::move(host.error()));
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::read:
        case Mode::read_shared: flags |= O_RDONLY; break;
        case Mode::create_truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case Mode::create_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    const int fd = ::open(host->c_str(), flags, 0666);
    if (fd < 0) {
        // CREATE_NEW on an existing file answers ERROR_FILE_EXISTS, not ..._ALREADY_EXISTS.
        if (errno == EEXIST) return io_fail(IoError::from_os(win32_error::file_exists));
        return io_fail(last_error_at(*host));
    }
    File file(fd);
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return io_fail(IoError::from_os(win32_error::access_denied));
    return file;
}

IoResult<std::size_t> File::read(std::span<std::byte> buf) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(m_handle), buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return io_fail(posix::error_of_errno(errno));
    }
}

IoResult<std::size_t> File::write(std::span<const std::byte> data) {
    if (auto e = injected()) return io_fail(std::move(*e));
    for (;;) {
        const ssize_t n = ::write(static_cast<int>(m_handle), data.data(), data.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return io_fail(posix::error_of_errno(errno));
    }
}

IoResult<> File::flush() {
    if (auto e = injected()) return io_fail(std::move(*e));
    if (::fsync(static_cast<int>(m_handle)) != 0) return io_fail(posix::error_of_errno(errno));
    return {};
}

IoResult<std::uint64_t> File::size() {
    struct stat st{};
    if (::fstat(static_cast<int>(m_handle), &st) != 0) return io_fail(posix::error_of_errno(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

bool File::is_open() const { return m_handle >= 0; }

void File::close() {
    if (m_handle >= 0) ::close(static_cast<int>(std::exchange(m_handle, -1)));
}

}  // namespace zarvo::os

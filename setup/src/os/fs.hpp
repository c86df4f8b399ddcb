#pragma once
// File-system service. Every path is a Windows path (UTF-8/WTF-8 text with a drive
// letter and backslashes). Win32 turns it into UTF-16 (with the "\\?\" prefix for long
// paths where needed); the twin maps drive C: to <sim root>/drive_c and Z: to "/".
// Every failure carries a Win32 error code, on both builds.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/io_error.hpp"

namespace zarvo::os {

struct FileInfo {
    bool is_dir = false;
    // A symbolic link or a junction (a reparse point); on Windows also a reparse point
    // whose kind cannot be told, as Wine shows a Unix symbolic link to a folder, and under
    // Wine an entry reached through a link of its own that shows as a plain file, as
    // Wine shows a Unix symbolic link to a file.
    bool is_link = false;
    std::uint64_t size = 0;
};

// Metadata of a path. `follow` resolves links (GetFileAttributesEx on the target).
IoResult<FileInfo> file_info(std::string_view path, bool follow);
// True when the path's attributes can be read, following links.
bool path_exists(std::string_view path);
// True when the path is an existing folder, following links.
bool is_dir(std::string_view path);
// True when the path exists without following a link (a dangling link exists).
bool path_exists_no_follow(std::string_view path);
// The path that a symbolic link or junction points at, as a full Windows path (a
// relative link is read against the link's own folder). The target need not exist.
// Anything else fails, a plain file or folder with ERROR_NOT_A_REPARSE_POINT (4390).
IoResult<std::string> link_target(std::string_view path);

// The path that a link's stored name stands for, as a full Windows path, from the
// link's own full path. A relative name is read against the folder that holds the link,
// and one that starts with a backslash against the root of the link's drive, share or
// volume ("\\?\Volume{...}\"); "." and ".." are resolved, never above that root. An
// absolute name in the object manager's form is given in its Win32 form ("\??\C:\x" is
// "C:\x", "\??\UNC\s\t" is "\\s\t"). Absent when the name names nothing: empty, or a
// prefix with nothing after it.
std::optional<std::string> link_name_to_path(std::string_view link, std::string_view name, bool relative);

// Creates one folder (its parent must exist).
IoResult<> create_dir(std::string_view path);

// What a removal does with a read-only file or folder. The user's own keep the system's
// refusal; what the program made or set aside itself (its staging folders, its cleanup
// copies, its uninstaller) has the attribute cleared and goes, or it would stay for good
// once a backup tool, a copy from read-only media or the user marked it read-only.
enum class ReadOnly { refuse, clear };

// Removes an empty folder (a link or junction to a folder is removed itself).
// remove_dir, remove_file, remove_tree and rename refuse a link whose kind cannot be
// told (see FileInfo::is_link): the system would act on what it points to.
IoResult<> remove_dir(std::string_view path);
// Deletes a file (or a file link).
IoResult<> remove_file(std::string_view path, ReadOnly read_only = ReadOnly::refuse);
// Deletes a folder with all its contents, never following a link or junction inside it
// (links are removed, not entered), and leaving an entry whose name is not one name of
// the folder (see list_dir), so the folder stays. Best effort: returns the first error met.
IoResult<> remove_tree(std::string_view path, ReadOnly read_only = ReadOnly::refuse);
// Renames, replacing an existing file at `to` (MoveFileExW with MOVEFILE_REPLACE_EXISTING).
// Moving to another volume fails with ERROR_NOT_SAME_DEVICE (17).
IoResult<> rename(std::string_view from, std::string_view to);
// Copies a file, replacing `to`.
IoResult<> copy_file(std::string_view from, std::string_view to);

struct DirEntry {
    std::string name;
    bool is_dir = false;
    bool is_link = false;
};
// The entries of a folder without "." and "..", in the order the system gives them.
// A name that cannot be one name of a folder for a Windows program (empty, ".", "..", or
// holding a backslash or a slash) is left out: joined to the folder it would read as a
// path elsewhere. A Unix name can be any of these, and Wine lists it as it is. Such
// names are added to `passed_over` when given, so that a caller can say what it left.
IoResult<std::vector<DirEntry>> list_dir(std::string_view path, std::vector<std::string>* passed_over = nullptr);
// True when `name` can be one name of a folder (see list_dir).
bool is_single_name(std::string_view name);
// The failure for an entry that a removal left in place because its name is not one
// name of a folder (see list_dir).
IoError name_left_error(std::string_view name);

// Free bytes available to the calling user on the volume of `path` (an existing folder).
std::optional<std::uint64_t> disk_free_bytes(std::string_view path);

// Reads a whole file.
IoResult<std::string> read_file(std::string_view path);
// Creates or truncates a file and writes `data` into it (not flushed).
IoResult<> write_file(std::string_view path, std::string_view data);

// An open file; move-only, closed by its destructor.
class File {
public:
    // `read_shared` also lets others write the file while we read it (copying our own
    // executable, which another program may hold open for writing).
    enum class Mode { read, read_shared, create_truncate, create_new };
    static IoResult<File> open(std::string_view path, Mode mode);

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // One read: fills part of the buffer, 0 at the end of the file.
    IoResult<std::size_t> read(std::span<std::byte> buf);
    // One write: may write fewer bytes than given.
    IoResult<std::size_t> write(std::span<const std::byte> data);
    // Writes every byte, repeating short and interrupted writes.
    IoResult<> write_all(std::span<const std::byte> data);
    // Flushes data to the disk (FlushFileBuffers / fsync).
    IoResult<> flush();
    IoResult<std::uint64_t> size();
    bool is_open() const;
    void close();

private:
    explicit File(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle = -1;
};

// Joins a folder and a name with one backslash.
std::string join(std::string_view dir, std::string_view name);
// The text after the last backslash or slash.
std::string_view file_name(std::string_view path);
// The text before the last backslash (absent for a path without one, or a drive root).
std::optional<std::string> parent(std::string_view path);
// Length of the root of a path ("C:\", "\\?\C:\", "\\server\share\",
// "\\?\Volume{...}\"), 0 when the path has none. Nothing above the root can be split off.
std::size_t root_length(std::string_view path);

}  // namespace zarvo::os

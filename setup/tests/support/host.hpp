#pragma once
// What the tests need of the system they run on: host paths from text and back, this
// process's environment, whether Wine runs them, and where the built setup program is.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::test {

// True when the test runs under Wine (the Windows build's tests), false on the twin.
bool running_under_wine();

// The host path spelled by UTF-8 text, and the UTF-8 text of a host path.
std::filesystem::path native_path(std::string_view utf8);
std::string utf8_of(const std::filesystem::path& path);

// Sets a variable of this process's environment, or removes it when `value` is absent;
// true when that succeeded. On Windows this is the process environment block that the
// platform layer reads, which holds any Unicode text and empty values too (the C
// runtime's putenv cannot hold an empty value).
bool set_env(std::string_view name, const std::optional<std::string>& value);

// Sets or removes a variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(std::string_view name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Makes `link` a symbolic link to `target` (both Windows paths; `target` may be
// relative to the link's folder); under Windows a directory link when `to_folder`, and a
// junction to a full path when a symbolic link cannot be made there. False when this
// system can make neither.
bool make_link(std::string_view link, std::string_view target, bool to_folder);

// Makes `link` a symbolic link of the host system to the existing folder or file
// `target` (both full Windows paths): under Wine a Unix symbolic link, which Windows
// programs there see as a reparse point of no kind (to a folder) or as a plain file (to
// a file); on the twin the link make_link makes. False on a system that has no host
// below it, or when the link did not appear within a minute.
bool make_host_link(std::string_view link, std::string_view target, bool to_folder);

// Makes an entry named `name` in the existing folder `folder` through the host system:
// an empty folder when `to_folder`, else an empty file. `name` may be no name of a
// Windows folder at all (holding a backslash, say), as a Unix name can be, and is made as
// it stands. False on a system that has no host below it, or when the entry did not
// appear within a minute.
bool make_host_entry(std::string_view folder, std::string_view name, bool to_folder);

// Sets a file's read-only attribute; on the twin, takes its owner's write bit away,
// which the twin reads as that attribute. False when that failed.
bool set_read_only(std::string_view path);

// Removes the folder `path` and all in it through the host system, never following a
// link (under Wine `rm -rf` of its Unix name): what a host link leaves that Windows
// programs cannot remove. False on a system that has no host below it, or when the
// folder is still there after a minute.
bool remove_host_tree(std::string_view path);

// The built setup program as a host path: the one ZARVO_SETUP_EXE names, else the one
// built next to the tests, in the build folder two folders up from this test program's.
std::filesystem::path built_setup_exe();

}  // namespace zarvo::test

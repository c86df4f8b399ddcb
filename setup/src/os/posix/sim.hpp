#pragma once
// The twin's simulated Windows: one folder, the sim root, holds drive C: ("drive_c"),
// the registry ("registry"), named kernel objects ("objects") and the user's folders
// as on Windows. Drive Z: is the host's "/".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::os::sim {

// ZARVO_SIM_ROOT, else $XDG_DATA_HOME/zarvo-sim (or ~/.local/share/zarvo-sim). The
// layout (user folders, registry root) is created on first use.
const std::filesystem::path& root();
// Switches this process to another sim root (tests give every case its own).
void set_root(const std::filesystem::path& root);
// The simulated user's name: "user".
std::string user_name();
// A Windows path to the host path it stands for; absent for a drive that does not exist
// or text that is no drive path.
std::optional<std::filesystem::path> to_host(std::string_view win_path);
// A host path to its Windows path (C: inside drive_c, else Z:).
std::string to_windows(const std::filesystem::path& host);
// The host file that stands for a named kernel object ("Local\\X" is
// <sim root>/objects/Local/X), or absent for a name that cannot be one: every
// backslash-separated piece must be a plain file name.
std::optional<std::filesystem::path> object_path(std::string_view name);
// This process's environment ("NAME=value" each) with ZARVO_SIM_ROOT naming our sim
// root: a program started on the simulated machine runs on the same one, even when this
// process chose its root by other means than the environment.
std::vector<std::string> child_environment();
// The null-terminated pointer array that posix_spawn takes, over `entries`, which must
// outlive it.
std::vector<char*> spawn_pointers(std::vector<std::string>& entries);

}  // namespace zarvo::os::sim

#pragma once
// The install's registry entries under HKEY_CURRENT_USER: the uninstall entry, the
// install location, the "zarvo" URL protocol and the start-with-Windows entry, and the
// small routines that build and recognise the start-with-Windows command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/journal.hpp"
#include "os/io_error.hpp"
#include "os/registry.hpp"

namespace zarvo {

namespace reg_keys {
inline constexpr std::string_view kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zarvo";
// Its default value is the install folder.
inline constexpr std::string_view kInstallDir = "Software\\Zarvo\\Zarvo";
// Holds the "Language" value.
inline constexpr std::string_view kSettings = "Software\\Zarvo";
inline constexpr std::string_view kProtocol = "Software\\Classes\\zarvo";
inline constexpr std::string_view kProtocolIcon = "Software\\Classes\\zarvo\\DefaultIcon";
inline constexpr std::string_view kProtocolShell = "Software\\Classes\\zarvo\\shell";
inline constexpr std::string_view kProtocolOpen = "Software\\Classes\\zarvo\\shell\\open";
inline constexpr std::string_view kProtocolCommand = "Software\\Classes\\zarvo\\shell\\open\\command";
inline constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kStartupApproved =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
}  // namespace reg_keys

// The value name of the start-with-Windows entry under both Run keys.
inline constexpr std::string_view kRunValueName = "Zarvo";
inline constexpr std::string_view kLanguageValueName = "Language";
inline constexpr std::string_view kInstallerLanguageValueName = "Installer Language";
// Part of the protocol's description and the shortcuts' application user-model id.
inline constexpr std::string_view kAppId = "app.zarvo.desktop";

// Writes every entry of an install at `install_dir` through the journal, in a fixed
// order; the first failing write ends it. Values already stored as wanted are left
// alone, so a reinstall with the same choices changes nothing.
IoResult<> write_registration(const RegistryBackend& registry, InstallJournal& journal, std::string_view install_dir,
                              std::string_view version, std::uint64_t size, bool autostart);

// Deletes the install's keys that are empty, deepest first. Never fails.
void remove_empty_registry_keys(const RegistryBackend& registry);

// The start-with-Windows command for an executable, quoted when its path has a space.
std::string quote_command(std::string_view exe);
// True when a stored start-with-Windows command starts that executable.
bool run_entry_matches(std::string_view command, std::string_view exe);
bool stored_command_matches(const std::optional<std::string>& command, std::string_view exe);
// The StartupApproved\Run data of an enabled entry: 2 followed by eleven zero bytes.
std::vector<std::uint8_t> enabled_startup_value();

}  // namespace zarvo

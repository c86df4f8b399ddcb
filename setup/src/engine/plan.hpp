#pragma once
// What the setup learns before it changes anything: whether the application is installed
// already and where, whether a proposed folder can hold the install, and what the first
// screen proposes. None of these fails: every trouble is folded into the answer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/context.hpp"
#include "engine/paths.hpp"
#include "engine/payload.hpp"
#include "os/registry.hpp"

namespace zarvo {

inline constexpr std::string_view kUninstallerName = "uninstall.exe";
// Room kept free beyond the files themselves.
inline constexpr std::uint64_t kSpaceMargin = 16ull * 1024 * 1024;
inline constexpr std::string_view kProbeFilePrefix = ".zarvo-setup-probe-";

// An installation found through the registry.
struct ExistingInstall {
    // As read from the registry after trimming: neither validated nor normalised.
    std::string dir;
    // The uninstall entry's DisplayVersion exactly as stored, when it is a string.
    std::optional<std::string> version;
    // The folder has no readable manifest and was accepted because it holds
    // uninstall.exe: an install made by the earlier installer (or a damaged one).
    bool legacy = false;
    bool operator==(const ExistingInstall&) const = default;
};

// The kind of an install where it is written as text: "nsis" for a legacy install,
// "managed" for one this setup recorded.
std::string_view existing_install_kind(const ExistingInstall& existing);

enum class PlanMode : std::uint8_t { fresh, update, reinstall, downgrade };
std::string_view plan_mode_name(PlanMode mode);

// What the first screen proposes.
struct BootPlan {
    std::string dir;
    std::optional<ExistingInstall> existing;
    // The folder belongs to the existing install and may not be changed.
    bool dir_locked = false;
    bool desktop = false;
    bool autostart = false;
    PlanMode mode = PlanMode::fresh;
    bool operator==(const BootPlan&) const = default;
};

// The answer for one proposed install folder.
struct DirCheck {
    bool ok = false;  // writable and enough space
    // The accepted folder when valid; the text exactly as received when not.
    std::string dir;
    std::optional<PathProblem> problem;
    // A probe file could be made in the folder or its nearest existing ancestor.
    bool writable = false;
    std::optional<std::uint64_t> free_bytes;
    std::uint64_t need_bytes = 0;
    bool enough_space = false;
    // A Zarvo.exe lies in the folder and the folder is not the existing install's.
    bool replaces_foreign_exe = false;
    bool operator==(const DirCheck&) const = default;
};

// The installation the registry names, when its folder still holds the program and
// either an accepted manifest or uninstall.exe.
std::optional<ExistingInstall> detect_existing(const RegistryBackend& registry);

// The folder an uninstall acts on, for the setup at `setup_exe`: the setup's own folder
// when it holds an install, else the registered one.
std::optional<std::string> find_installed_dir_for(const RegistryBackend& registry, std::string_view setup_exe);

// Bytes an install needs: the unpacked program, the copy of this setup and a margin.
std::uint64_t space_needed(const InstallSource& source);

// Checks a typed folder: the path rules, free space, a write probe (the only change it
// makes, undone at once) and whether it would replace a Zarvo.exe of no known install.
DirCheck check_dir(const SetupContext& ctx, const InstallSource& source, std::string_view text);

BootPlan boot_plan(const SetupContext& ctx);

// Splits a version text at ".", "-" and "+" (empty fields count), one field at a time.
struct VersionFields {
    std::string_view rest;
    bool done = false;
};
// The next field's number (0 for a field that is not a plain decimal number fitting
// 64 bits), or nothing after the last field.
std::optional<std::uint64_t> next_version_field(VersionFields& fields);
// The first three fields; a missing field is 0.
std::array<std::uint64_t, 3> parse_version(std::string_view text);

// One compact JSON object, keys in the order of DirCheck.
std::string serialize_dir_check(const DirCheck& check);

}  // namespace zarvo

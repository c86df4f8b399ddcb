#include "engine/plan.hpp"

#include <charconv>
#include <limits>

#include "engine/json_text.hpp"
#include "engine/manifest.hpp"
#include "engine/procs.hpp"
#include "engine/registration.hpp"
#include "engine/shortcuts.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

constexpr std::string_view kInstallLocation = "InstallLocation";
constexpr std::string_view kDisplayVersion = "DisplayVersion";

// A file, not a folder, following links.
bool is_existing_file(std::string_view path) {
    auto info = os::file_info(path, true);
    return info && !info->is_dir;
}

// The folder the registry names. An InstallLocation that is present but empty means
// nothing is installed: it does not fall back to the older value.
std::optional<std::string> registered_dir(const RegistryBackend& registry) {
    std::optional<std::string> raw = registry.read_string(reg_keys::kUninstall, kInstallLocation);
    if (!raw) raw = registry.read_string(reg_keys::kInstallDir, "");
    if (!raw) return std::nullopt;
    std::string dir{trim_quotes(text::trim_white_space(*raw))};
    if (dir.empty()) return std::nullopt;
    return dir;
}

// Disabled in the startup list: StartupApproved keeps a time stamp in its last eight
// bytes when the user turned the entry off, and zeros while it is on.
bool startup_disabled(const RegistryBackend& registry) {
    auto value = registry.read_value(reg_keys::kStartupApproved, kRunValueName);
    if (!value || !*value) return false;
    const auto* binary = std::get_if<RegValue::Binary>(&(*value)->v);
    if (!binary || binary->bytes.size() < 8) return false;
    for (std::size_t i = binary->bytes.size() - 8; i < binary->bytes.size(); ++i)
        if (binary->bytes[i] != 0) return true;
    return false;
}

PlanMode compare_with_own_version(const std::optional<std::string>& installed) {
    if (!installed) return PlanMode::update;
    const auto theirs = parse_version(*installed);
    const auto ours = parse_version(kVersion);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] > theirs[i]) return PlanMode::update;
        if (ours[i] < theirs[i]) return PlanMode::downgrade;
    }
    return PlanMode::reinstall;
}

}  // namespace

std::string_view existing_install_kind(const ExistingInstall& existing) {
    return existing.legacy ? "nsis" : "managed";
}

std::string_view plan_mode_name(PlanMode mode) {
    switch (mode) {
        case PlanMode::fresh: return "fresh";
        case PlanMode::update: return "update";
        case PlanMode::reinstall: return "reinstall";
        case PlanMode::downgrade: return "downgrade";
    }
    return "fresh";
}

std::optional<ExistingInstall> detect_existing(const RegistryBackend& registry) {
    std::optional<std::string> dir = registered_dir(registry);
    if (!dir) return std::nullopt;
    if (!is_existing_file(os::join(*dir, kAppExeName))) return std::nullopt;

    ExistingInstall found{*dir, std::nullopt, false};
    auto manifest = read_manifest(*dir);
    if (!manifest || !*manifest) {
        // Without a manifest only the earlier installer's uninstaller shows that the
        // program was installed rather than merely copied there.
        if (!is_existing_file(os::join(*dir, kUninstallerName))) return std::nullopt;
        found.legacy = true;
    }
    found.version = registry.read_string(reg_keys::kUninstall, kDisplayVersion);
    return found;
}

std::optional<std::string> find_installed_dir_for(const RegistryBackend& registry, std::string_view setup_exe) {
    // An uninstall.exe started from an install folder uninstalls that folder, whatever
    // the registry says. A setup started from any other folder, say a downloads folder
    // that also holds a copy of the program, must not take that folder for an install.
    // The folder has to look like one (a manifest, or the program together with its
    // uninstaller), and that alone is not enough: a downloads folder may well hold a
    // portable copy of the program beside some other program's uninstall.exe. So the
    // folder is also vouched for, either by a manifest that reads or by the running
    // program being the folder's own uninstaller. Otherwise the registered install is
    // the one to act on, as for a setup started from anywhere else.
    if (std::optional<std::string> own = os::parent(setup_exe)) {
        const bool looks_installed =
            is_existing_file(os::join(*own, kManifestFileName)) ||
            (is_existing_file(os::join(*own, kAppExeName)) && is_existing_file(os::join(*own, kUninstallerName)));
        if (looks_installed) {
            // Windows matches file names without regard to case.
            const bool started_as_uninstaller = same_path(os::file_name(setup_exe), kUninstallerName);
            if (started_as_uninstaller) return own;
            if (auto manifest = read_manifest(*own); manifest && *manifest) return own;
        }
    }
    if (auto existing = detect_existing(registry)) return std::move(existing->dir);
    return std::nullopt;
}

std::uint64_t space_needed(const InstallSource& source) {
    std::uint64_t exe_size = 0;
    if (auto info = os::file_info(source.setup_exe, true)) exe_size = info->size;
    std::uint64_t need = source.payload.data_size;
    // Saturate rather than wrap: a wrapped sum would claim that almost nothing is needed.
    for (std::uint64_t part : {exe_size, kSpaceMargin})
        need = part > std::numeric_limits<std::uint64_t>::max() - need ? std::numeric_limits<std::uint64_t>::max()
                                                                       : need + part;
    return need;
}

DirCheck check_dir(const SetupContext& ctx, const InstallSource& source, std::string_view text) {
    DirCheck check;
    check.need_bytes = space_needed(source);
    auto folder = validate_install_dir(text, ctx);
    if (!folder) {
        check.dir = std::string(text);
        check.problem = folder.error();
        return check;
    }
    check.dir = *folder;
    check.free_bytes = free_space(*folder);

    // The folder itself may not exist yet: what counts is whether the install could
    // create it, so the probe goes into the nearest folder that does exist.
    if (std::optional<std::string> ancestor = nearest_existing_ancestor(*folder)) {
        const std::string probe =
            os::join(*ancestor, std::string(kProbeFilePrefix) + std::to_string(os::current_process_id()));
        check.writable = os::File::open(probe, os::File::Mode::create_truncate).has_value();
        static_cast<void>(os::remove_file(probe));
    }

    auto existing = detect_existing(*ctx.registry);
    check.replaces_foreign_exe =
        !(existing && same_path(existing->dir, *folder)) && is_existing_file(os::join(*folder, kAppExeName));
    check.enough_space = !check.free_bytes || *check.free_bytes >= check.need_bytes;
    check.ok = check.writable && check.enough_space;
    return check;
}

BootPlan boot_plan(const SetupContext& ctx) {
    BootPlan plan;
    std::optional<ExistingInstall> existing = detect_existing(*ctx.registry);
    if (!existing) {
        plan.dir = os::join(os::join(ctx.local_app_data, "Programs"), kProductName);
        plan.desktop = true;
        plan.autostart = false;
        plan.mode = PlanMode::fresh;
        return plan;
    }
    plan.dir = existing->dir;
    plan.dir_locked = true;
    plan.mode = compare_with_own_version(existing->version);

    // The current choices are kept: what the install made and the user left in place.
    const std::string exe = os::join(existing->dir, kAppExeName);
    plan.desktop = shortcut_points_to(shortcut_path(ctx.desktop_dir), exe);
    if (auto command = ctx.registry->read_string(reg_keys::kRun, kRunValueName))
        plan.autostart = run_entry_matches(*command, exe) && !startup_disabled(*ctx.registry);
    plan.existing = std::move(existing);
    return plan;
}

std::optional<std::uint64_t> next_version_field(VersionFields& fields) {
    if (fields.done) return std::nullopt;
    const std::size_t cut = fields.rest.find_first_of(".-+");
    const std::string_view field = fields.rest.substr(0, cut);
    if (cut == std::string_view::npos) {
        fields.done = true;
        fields.rest = {};
    } else {
        fields.rest.remove_prefix(cut + 1);
    }
    // Only plain decimal digits count: from_chars takes no sign or blank for an unsigned
    // number, and anything after the digits, or too many of them, makes the field 0.
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) return 0;
    return value;
}

std::array<std::uint64_t, 3> parse_version(std::string_view text) {
    std::array<std::uint64_t, 3> out{};
    VersionFields fields{text};
    for (auto& slot : out) {
        auto value = next_version_field(fields);
        if (!value) break;
        slot = *value;
    }
    return out;
}

std::string serialize_dir_check(const DirCheck& check) {
    CompactJsonObject json;
    json.boolean("ok", check.ok);
    json.string("dir", check.dir);
    if (check.problem)
        json.string("problem", path_problem_name(*check.problem));
    else
        json.null("problem");
    json.boolean("writable", check.writable);
    if (check.free_bytes)
        json.number("freeBytes", *check.free_bytes);
    else
        json.null("freeBytes");
    json.number("needBytes", check.need_bytes);
    json.boolean("enoughSpace", check.enough_space);
    json.boolean("replacesForeignExe", check.replaces_foreign_exe);
    return std::move(json).finish();
}

}  // namespace zarvo

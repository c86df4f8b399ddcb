// The uninstall transaction. Files and links are not deleted one by one but set aside
// into a staging folder inside the install folder, and registry values are removed with
// their content recorded, so that the journal can put the installation back until the
// commit deletes the staging folder with everything set aside in it.
#include "engine/uninstall.hpp"

#include "engine/install.hpp"
#include "engine/journal.hpp"
#include "engine/manifest.hpp"
#include "engine/paths.hpp"
#include "engine/procs.hpp"
#include "engine/registration.hpp"
#include "engine/shortcuts.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

constexpr std::string_view kUninstallerName = "uninstall.exe";
constexpr std::string_view kHkcu = "HKCU";
constexpr std::string_view kInstallLocationValueName = "InstallLocation";

using Failure = std::unexpected<SetupError>;

bool is_file(std::string_view path) {
    auto info = os::file_info(path, true);
    return info && !info->is_dir;
}

// What an install without a manifest is taken to own: the two executables every
// install of this application places. The language value is never counted as its own.
Manifest made_up_manifest() {
    Manifest m;
    m.schema = 1;
    m.product = std::string(kProductName);
    m.files = {{std::string(kAppExeName), 0, {}}, {std::string(kUninstallerName), 0, {}}};
    m.shortcuts = {true, true};
    m.language_created = false;
    return m;
}

std::expected<Manifest, SetupError> load_manifest(std::string_view dir) {
    auto read = read_manifest(dir);
    if (!read) return Failure(SetupError::io(step::manifest, read.error().text));
    if (*read) return std::move(**read);
    if (!is_file(os::join(dir, kAppExeName)) && !is_file(os::join(dir, kUninstallerName)))
        return Failure(SetupError::not_installed());
    return made_up_manifest();
}

std::optional<SetupError> running_copies(const SetupContext& context, const UninstallRequest& request) {
    auto pids_of = [](const std::vector<ProcessInfo>& found) {
        std::vector<std::uint32_t> pids;
        for (const auto& p : found) pids.push_back(p.pid);
        return pids;
    };
    if (auto in_dir = find_running_in(context, request.dir); !in_dir.empty())
        return SetupError::zarvo_running(pids_of(in_dir));
    // The data folders are shared by every copy, wherever it was started from.
    if (request.delete_data) {
        if (auto anywhere = list_processes(context); !anywhere.empty())
            return SetupError::zarvo_running(pids_of(anywhere));
    }
    return std::nullopt;
}

// Links that point at this install's executable; one that points elsewhere belongs to
// someone else and stays.
SetupResult<> set_aside_shortcuts(const SetupContext& context, InstallJournal& journal, std::string_view exe) {
    for (std::string_view folder : {std::string_view(context.programs_dir), std::string_view(context.desktop_dir)}) {
        const std::string link = shortcut_path(folder);
        if (!shortcut_points_to(link, exe)) continue;
        if (auto moved = at_step(journal.backup_existing(link), step::shortcuts, link); !moved)
            return Failure(moved.error());
    }
    return {};
}

// A stored folder as the registry may hold it: padded or quoted.
bool names_dir(const std::optional<std::string>& stored, std::string_view dir) {
    return stored && same_path(trim_quotes(text::trim_white_space(*stored)), dir);
}

// Removes only the entries that belong to this install: another install's uninstall
// entry, protocol command or autostart entry is left whole.
//
// A run killed part-way has nothing undone, and a later run removes only what it still
// recognises as this install's. So each group of values loses the value that marks it
// as ours last, and the values by which the install itself is found (the entry's
// InstallLocation, then the install folder's own value) go last of all: a later run,
// started from anywhere, still finds the install and removes the rest. Removed any
// earlier, they would leave values that no run claims.
IoResult<> remove_registration(const SetupContext& context, InstallJournal& journal, const Manifest& manifest,
                               std::string_view dir, std::string_view exe, bool delete_data) {
    const RegistryBackend& reg = *context.registry;
    const bool entry_is_ours = names_dir(reg.read_string(reg_keys::kUninstall, kInstallLocationValueName), dir);
    if (entry_is_ours) {
        // Every value of the entry goes, also those an earlier installer added.
        auto names = reg.value_names(reg_keys::kUninstall);
        if (!names) return io_fail(names.error());
        for (const auto& name : *names) {
            // Value names are matched without regard to case, as the registry does.
            if (text::ascii_iequals(name, kInstallLocationValueName)) continue;
            if (auto r = journal.remove_value(reg_keys::kUninstall, name); !r) return r;
        }
    }
    const bool install_dir_is_ours = names_dir(reg.read_string(reg_keys::kInstallDir, ""), dir);
    // The protocol is ours only while its command is exactly the one an install writes.
    std::string command = "\"";
    command += text::lossy(exe);
    command += "\" \"%1\"";
    if (reg.read_string(reg_keys::kProtocolCommand, "") == command) {
        // The command, which shows the protocol to be ours, goes last.
        const std::pair<std::string_view, std::string_view> values[] = {
            {reg_keys::kProtocolIcon, ""},
            {reg_keys::kProtocol, ""},
            {reg_keys::kProtocol, "URL Protocol"},
            {reg_keys::kProtocolCommand, ""},
        };
        for (const auto& [key, name] : values)
            if (auto r = journal.remove_value(key, name); !r) return r;
    }
    if (stored_command_matches(reg.read_string(reg_keys::kRun, kRunValueName), exe)) {
        // Likewise the autostart command, which shows its approval to be ours.
        if (auto r = journal.remove_value(reg_keys::kStartupApproved, kRunValueName); !r) return r;
        if (auto r = journal.remove_value(reg_keys::kRun, kRunValueName); !r) return r;
    }
    if (delete_data) {
        if (auto r = journal.remove_value(reg_keys::kInstallDir, kInstallerLanguageValueName); !r) return r;
        // A language the user had before this setup ran is not this setup's to remove.
        if (manifest.language_created) {
            if (auto r = journal.remove_value(reg_keys::kSettings, kLanguageValueName); !r) return r;
        }
    }
    if (entry_is_ours) {
        if (auto r = journal.remove_value(reg_keys::kUninstall, kInstallLocationValueName); !r) return r;
    }
    if (install_dir_is_ours) {
        if (auto r = journal.remove_value(reg_keys::kInstallDir, ""); !r) return r;
    }
    return {};
}

// Sets aside every listed file but the running setup executable, then the manifest.
// An entry that names a folder, or that reaches out of the install folder through a link
// or junction, is not the install's and stays where it is. Answers the path of the file
// left in place, if any.
std::expected<std::optional<std::string>, SetupError> set_aside_files(InstallJournal& journal,
                                                                      const Manifest& manifest,
                                                                      const UninstallRequest& request) {
    std::optional<std::string> left;
    for (const OwnedFile& file : manifest.files) {
        std::optional<std::string> owned = owned_file_path(request.dir, file.path);
        if (!owned) continue;
        std::string target = std::move(*owned);
        if (request.running_exe && same_path(*request.running_exe, target)) {
            left = std::move(target);
            continue;
        }
        if (auto moved = at_step(journal.backup_existing(target), step::files, target); !moved)
            return Failure(moved.error());
    }
    const std::string manifest_path = os::join(request.dir, kManifestFileName);
    if (auto moved = at_step(journal.backup_existing(manifest_path), step::files, manifest_path); !moved)
        return Failure(moved.error());
    return left;
}

void append_error(std::vector<std::string>& errors, std::string_view path, const IoError& error) {
    errors.push_back(text::lossy(path) + ": " + error.text);
}

bool is_missing(const IoError& error) {
    return error.os_code == win32_error::file_not_found || error.os_code == win32_error::path_not_found;
}

// Removes a link or junction itself, never what it points at.
IoResult<> remove_link(std::string_view path, bool to_folder) {
    return to_folder ? os::remove_dir(path) : os::remove_file(path);
}

}  // namespace

void remove_tree_except(std::string_view root, std::optional<std::string_view> kept,
                        std::vector<std::string>& errors) {
    // A data folder that is itself a link would be listed through the link, and its
    // target's files deleted wherever they lie: only the link goes. The data behind it
    // stays on the disk, so the user is told, and where it lies when the link can be
    // read. A link that cannot go is reported by its failure alone: the folder is then
    // still there with everything in it.
    if (auto info = os::file_info(root, false); info && info->is_link) {
        const IoResult<std::string> target = os::link_target(root);  // unreadable once the link is gone
        if (auto removed = remove_link(root, info->is_dir); !removed) {
            append_error(errors, root, removed.error());
        } else {
            errors.push_back(text::lossy(root) + ": this folder was a link" +
                             (target ? " to " + text::lossy(*target) : std::string()) +
                             "; what it pointed to was left in place");
        }
        return;
    }
    // A name that is not one name of the folder (a Unix name may hold a backslash) would
    // read as a path elsewhere: it is never joined, and stays with the folder.
    std::vector<std::string> odd_names;
    auto listing = os::list_dir(root, &odd_names);
    if (!listing) {
        if (!is_missing(listing.error())) append_error(errors, root, listing.error());
        return;
    }
    for (const std::string& name : odd_names) append_error(errors, root, os::name_left_error(name));
    for (const os::DirEntry& entry : *listing) {
        const std::string path = os::join(root, entry.name);
        // Only the first level is compared: a kept path deeper down protects nothing.
        if (kept && same_path(*kept, path)) continue;
        IoResult<> removed = entry.is_link  ? remove_link(path, entry.is_dir)
                             : entry.is_dir ? os::remove_tree(path)
                                            : os::remove_file(path);
        if (!removed) append_error(errors, path, removed.error());
    }
    (void)os::remove_dir(root);
}

std::expected<UninstallOutcome, SetupError> run_uninstall(const SetupContext& context,
                                                          const UninstallRequest& request) {
    // Checks first: nothing has changed when one of them fails.
    auto manifest = load_manifest(request.dir);
    if (!manifest) return Failure(manifest.error());
    if (auto running = running_copies(context, request)) return Failure(std::move(*running));

    // Staging folders of earlier runs that were cut short would keep the folder from
    // going; the single-instance guard means no other setup is using them. Folders kept
    // after a failed rollback have another name and stay.
    remove_leftover_staging(request.dir);

    const std::string staging =
        os::join(request.dir, std::string(kStagingPrefix) + std::to_string(os::current_process_id()));
    // One plain folder creation, which fails when the name is still taken: the clean-up
    // above removed every real folder of that name it could, so what is left is one it
    // could not empty, or a file, link or junction of that name, which it leaves alone.
    // The uninstall then fails here, before it has changed anything, rather than setting
    // its backups aside into something it did not make.
    if (auto made = at_step(os::create_dir(staging), step::folder, staging); !made) return Failure(made.error());

    // From here every return before the commit drops the journal, which puts back what
    // was set aside and deletes the staging folder.
    UninstallOutcome outcome;
    std::optional<std::string> left;
    {
        InstallJournal journal(staging, context);
        const std::string exe = os::join(request.dir, kAppExeName);
        if (auto r = set_aside_shortcuts(context, journal, exe); !r) return Failure(r.error());
        if (auto r = remove_registration(context, journal, *manifest, request.dir, exe, request.delete_data); !r)
            return Failure(SetupError::from_io(step::registry, kHkcu, r.error()));
        auto files = set_aside_files(journal, *manifest, request);
        if (!files) return Failure(files.error());
        left = std::move(*files);
        journal.commit();
    }

    // Committed: what follows only tidies up and never fails the uninstall.
    outcome.needs_cleanup = left.has_value();
    remove_empty_registry_keys(*context.registry);
    // Only an empty folder goes; the running executable or a user's file keeps it.
    (void)os::remove_dir(request.dir);
    if (request.delete_data) {
        const struct {
            const std::string& base;
            std::string_view name;
            std::optional<std::string_view> kept;
        } data_folders[] = {
            {context.local_app_data, kProductName, left},
            {context.local_app_data, kAppId, std::nullopt},
            {context.roaming_app_data, kAppId, std::nullopt},
        };
        for (const auto& data : data_folders) {
            const std::string folder = os::join(data.base, data.name);
            // The folders come from the environment, which may name them by an empty or
            // relative path: that would be a folder below wherever the setup was started,
            // some of the user's own files perhaps, so it is named and left alone. The
            // base is what is checked, since joining turns a drive alone ("C:") into the
            // drive's root.
            if (!is_absolute_path(data.base)) {
                outcome.data_errors.push_back(text::lossy(folder) + ": the folder it lies in, \"" +
                                              text::lossy(data.base) +
                                              "\", is not an absolute path; it was left in place");
                continue;
            }
            remove_tree_except(folder, data.kept, outcome.data_errors);
        }
    }
    return outcome;
}

}  // namespace zarvo

// The install transaction, step by step. The order of the steps is the contract: every
// test that can be made without changing the machine comes first, the new files exist
// only in the staging folder until they are moved into place, and each change after
// that goes through the journal, whose destruction without a commit undoes them all.
#include "engine/install.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/journal.hpp"
#include "engine/paths.hpp"
#include "engine/plan.hpp"
#include "engine/procs.hpp"
#include "engine/registration.hpp"
#include "engine/shortcuts.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/sha256.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

constexpr std::size_t kCopyChunk = 262'144;
// The uninstaller's share of the overall progress; the span is the 32-bit difference.
constexpr float kUninstallerStart = 0.78f;
constexpr float kUninstallerSpan = 0.92f - 0.78f;
constexpr float kFilesProgress = 0.92f;
constexpr float kShortcutsProgress = 0.95f;
constexpr float kRegistryProgress = 0.97f;
constexpr float kFinishProgress = 1.0f;
// Registry failures name the hive rather than a path.
constexpr std::string_view kRegistryPath = "HKCU";

using Failure = std::unexpected<SetupError>;

// Another thread may set the flag at any time; it takes effect at the next reading.
bool cancel_requested(const CancelFlag& cancel) { return cancel.load(std::memory_order_relaxed); }

void report(const ProgressSink& sink, float overall, Stage stage) {
    if (sink) sink(overall, stage);
}

std::string staging_dir_of(std::string_view folder) {
    return os::join(folder, std::string(kStagingPrefix) + std::to_string(os::current_process_id()));
}

// Unpacks the payload into a new file at `path` and flushes it to the disk; the file is
// closed on every path out. Answers the digest of the unpacked bytes.
std::expected<std::string, SetupError> stage_application(const std::string& path, const InstallSource& source,
                                                         const CancelFlag& cancel, const ProgressSink& sink) {
    auto file = at_step(os::File::open(path, os::File::Mode::create_truncate), step::extract, path);
    if (!file) return Failure(std::move(file.error()));
    FileWriter writer(*file);
    auto digest =
        extract_payload(source.payload, writer, cancel, [&sink](float fraction) { extract_progress(sink, fraction); });
    if (!digest) return Failure(std::move(digest.error()));
    if (auto flushed = at_step(file->flush(), step::extract, path); !flushed) return Failure(std::move(flushed.error()));
    return digest;
}

// The manifest of the install already in the folder, when there is one this setup can
// read; anything else counts as none.
std::optional<Manifest> old_manifest(std::string_view folder) {
    auto read = read_manifest(folder);
    if (!read || !*read) return std::nullopt;
    return std::move(**read);
}

// Sets aside the files an earlier install of this setup owned and this one does not, so
// that the commit removes them. Entries that could lead outside the folder, through a
// link or otherwise, are passed over, and so is a folder: an entry names a file, and a
// folder of that name holds whatever the user put there.
std::expected<void, SetupError> set_aside_old_files(InstallJournal& journal, std::string_view folder,
                                                    const Manifest& old, const std::vector<OwnedFile>& files) {
    for (const OwnedFile& owned : old.files) {
        if (is_new_file_name(files, owned.path)) continue;
        const std::optional<std::string> path = owned_file_path(folder, owned.path);
        if (!path) continue;
        if (auto moved = at_step(journal.backup_existing(*path), step::files, *path); !moved)
            return Failure(std::move(moved.error()));
    }
    return {};
}

// The desktop link: created when asked for; otherwise a link of an earlier install that
// starts this program is set aside, so that it disappears with the commit. A link that
// starts something else is never touched.
std::expected<bool, SetupError> place_desktop_link(InstallJournal& journal, const SetupContext& context,
                                                   const std::string& exe, bool wanted) {
    const std::string link = shortcut_path(context.desktop_dir);
    if (wanted) return at_step(create_shortcut(journal, link, exe), step::shortcuts, link);
    if (shortcut_points_to(link, exe)) {
        if (auto moved = at_step(journal.backup_existing(link), step::shortcuts, link); !moved)
            return Failure(std::move(moved.error()));
    }
    return false;
}

// The "Language" value. One that exists is replaced only when the user has just chosen
// (the window), and keeps the earlier record of who created it: only a value an install
// of this setup created is deleted with the user's data.
std::expected<bool, SetupError> write_language(InstallJournal& journal, const SetupContext& context,
                                               const InstallRequest& request, const std::optional<Manifest>& old) {
    const bool stored = context.registry->read_string(reg_keys::kSettings, kLanguageValueName).has_value();
    if (stored && !request.overwrite_language) return old && old->language_created;
    auto written = at_step(journal.set_value(reg_keys::kSettings, kLanguageValueName, RegValue::string(request.language)),
                           step::registry, kRegistryPath);
    if (!written) return Failure(std::move(written.error()));
    return stored ? old && old->language_created : true;
}

}  // namespace

std::expected<std::string, SetupError> run_install(const SetupContext& context, const InstallSource& source,
                                                   const InstallRequest& request, const CancelFlag& cancel,
                                                   const ProgressSink& sink) {
    // Checks: nothing on the machine changes until the leftover staging folders go.
    auto valid = validate_install_dir(request.dir, context);
    if (!valid) return Failure(SetupError::invalid_path(valid.error()));
    const std::string folder = std::move(*valid);

    // One install per user: an update goes where the existing install is.
    if (auto existing = detect_existing(*context.registry); existing && !same_path(existing->dir, folder))
        return Failure(SetupError::installed_elsewhere(existing->dir));
    if (auto running = find_running_in(context, folder); !running.empty()) {
        std::vector<std::uint32_t> pids;
        for (const ProcessInfo& p : running) pids.push_back(p.pid);
        return Failure(SetupError::zarvo_running(std::move(pids)));
    }
    if (cancel_requested(cancel)) return Failure(SetupError::cancelled());
    if (auto verified =
            verify_payload_stream(source.payload, cancel, [&sink](float fraction) { verify_progress(sink, fraction); });
        !verified)
        return Failure(std::move(verified.error()));
    // Free space that cannot be learned never stops the install.
    const std::uint64_t need = space_needed(source);
    if (const std::optional<std::uint64_t> free = free_space(folder); free && *free < need)
        return Failure(SetupError::not_enough_disk(need, *free));

    remove_leftover_staging(folder);

    // The transaction. Every return from here on but the last destroys the journal
    // uncommitted, which undoes what it recorded and deletes the staging folder.
    const std::string staging = staging_dir_of(folder);
    InstallJournal journal(staging, context);
    if (cancel_requested(cancel)) return Failure(SetupError::cancelled());
    if (auto made = at_step(journal.create_dir_all(folder), step::folder, folder); !made)
        return Failure(std::move(made.error()));
    if (auto made = at_step(journal.create_dir_all(staging), step::folder, staging); !made)
        return Failure(std::move(made.error()));
    if (cancel_requested(cancel)) return Failure(SetupError::cancelled());

    const std::string staged_exe = os::join(staging, kAppExeName);
    auto exe_digest = stage_application(staged_exe, source, cancel, sink);
    if (!exe_digest) return Failure(std::move(exe_digest.error()));
    if (cancel_requested(cancel)) return Failure(SetupError::cancelled());

    const std::string staged_uninstaller = os::join(staging, kUninstallerName);
    auto uninstaller = copy_uninstaller(cancel, sink, source.setup_exe, staged_uninstaller);
    if (!uninstaller) return Failure(std::move(uninstaller.error()));
    if (cancel_requested(cancel)) return Failure(SetupError::cancelled());
    report(sink, kFilesProgress, Stage::files);

    // Files: what the new install replaces is set aside into the staging folder and comes
    // back on rollback.
    const std::optional<Manifest> old = old_manifest(folder);
    const std::vector<OwnedFile> files{
        {std::string(kAppExeName), source.payload.data_size, std::move(*exe_digest)},
        {std::string(kUninstallerName), uninstaller->size, uninstaller->sha256},
    };
    for (const OwnedFile& file : files) {
        const std::string target = os::join(folder, file.path);
        if (auto placed = at_step(journal.place_file(os::join(staging, file.path), target), step::files, target); !placed)
            return Failure(std::move(placed.error()));
    }
    if (old) {
        if (auto set_aside = set_aside_old_files(journal, folder, *old, files); !set_aside)
            return Failure(std::move(set_aside.error()));
    }
    if (cancel_requested(cancel)) return Failure(SetupError::cancelled());
    report(sink, kShortcutsProgress, Stage::shortcuts);

    const std::string exe = os::join(folder, kAppExeName);
    const std::string start_link = shortcut_path(context.programs_dir);
    auto start_menu = at_step(create_shortcut(journal, start_link, exe), step::shortcuts, start_link);
    if (!start_menu) return Failure(std::move(start_menu.error()));
    auto desktop = place_desktop_link(journal, context, exe, request.desktop);
    if (!desktop) return Failure(std::move(desktop.error()));
    if (cancel_requested(cancel)) return Failure(SetupError::cancelled());
    report(sink, kRegistryProgress, Stage::registry);

    if (auto registered = at_step(write_registration(*context.registry, journal, folder, source.version,
                                                     source.payload.data_size + uninstaller->size, request.autostart),
                                  step::registry, kRegistryPath);
        !registered)
        return Failure(std::move(registered.error()));
    auto language_created = write_language(journal, context, request, old);
    if (!language_created) return Failure(std::move(language_created.error()));
    if (cancel_requested(cancel)) return Failure(SetupError::cancelled());

    // The manifest goes last: a folder that holds the new one holds a complete install.
    Manifest manifest = Manifest::create(source.version, files, *start_menu, *desktop);
    manifest.language_created = *language_created;
    const std::string staged_manifest = os::join(staging, kManifestFileName);
    if (auto written = at_step(write_manifest(manifest, staged_manifest), step::manifest, staged_manifest); !written)
        return Failure(std::move(written.error()));
    if (auto placed = at_step(journal.place_file(staged_manifest, os::join(folder, kManifestFileName)),
                              step::manifest, staged_manifest);
        !placed)
        return Failure(std::move(placed.error()));
    if (cancel_requested(cancel)) return Failure(SetupError::cancelled());

    journal.commit();
    report(sink, kFinishProgress, Stage::finish);
    return folder;
}

std::expected<CopiedFile, SetupError> copy_uninstaller(const CancelFlag& cancel, const ProgressSink& sink,
                                                       std::string_view source, std::string_view destination) {
    auto in = at_step(os::File::open(source, os::File::Mode::read_shared), step::uninstaller, source);
    if (!in) return Failure(std::move(in.error()));
    // The one failure named after the destination: the size is what the copy is for.
    auto size = at_step(in->size(), step::uninstaller, destination);
    if (!size) return Failure(std::move(size.error()));
    auto out = at_step(os::File::open(destination, os::File::Mode::create_truncate), step::uninstaller, destination);
    if (!out) return Failure(std::move(out.error()));

    std::vector<std::byte> buffer(kCopyChunk);
    os::Sha256 digest;
    std::uint64_t copied = 0;
    const float divisor = *size == 0 ? 1.0f : static_cast<float>(*size);
    FileWriter writer(*out);
    for (;;) {
        if (cancel_requested(cancel)) return Failure(SetupError::cancelled());
        auto read = in->read(buffer);
        if (!read) {
            if (read.error().kind == IoKind::interrupted) continue;
            return Failure(SetupError::from_io(step::uninstaller, source, read.error()));
        }
        if (*read == 0) break;
        const std::span<const std::byte> chunk = std::span(buffer).first(*read);
        if (auto written = at_step(writer.write_all(chunk), step::uninstaller, destination); !written)
            return Failure(std::move(written.error()));
        digest.update(chunk);
        copied += *read;
        const float fraction = std::min(static_cast<float>(copied) / divisor, 1.0f);
        const float scaled = fraction * kUninstallerSpan;
        report(sink, scaled + kUninstallerStart, Stage::uninstaller);
    }
    if (auto flushed = at_step(out->flush(), step::uninstaller, destination); !flushed)
        return Failure(std::move(flushed.error()));
    return CopiedFile{copied, sha256_hex(digest.finish())};
}

void remove_leftover_staging(std::string_view folder) {
    // Clean-up: whatever fails here is left for the next run, and nothing is reported.
    try {
        auto listing = os::list_dir(folder);
        if (!listing) return;
        for (const os::DirEntry& entry : *listing) {
            if (!text::lossy(entry.name).starts_with(kStagingPrefix)) continue;
            // A link or junction may lead to anything; only a real folder is ours.
            if (!entry.is_dir || entry.is_link) continue;
            (void)os::remove_tree(os::join(folder, entry.name), os::ReadOnly::clear);
        }
    } catch (...) {
    }
}

bool is_new_file_name(const std::vector<OwnedFile>& files, std::string_view name) {
    return std::ranges::any_of(files, [name](const OwnedFile& file) { return text::ascii_iequals(file.path, name); });
}

}  // namespace zarvo

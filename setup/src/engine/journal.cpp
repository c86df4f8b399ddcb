#include "engine/journal.hpp"

#include <algorithm>
#include <utility>

#include "os/fs.hpp"

namespace zarvo {
namespace {

// The components of a path, as a path comparison sees them: separators of either kind,
// repeated separators collapse and a "." after the first component is passed over.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find_first_of("\\/", pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view piece = path.substr(pos, end - pos);
        if (!piece.empty() && !(piece == "." && !out.empty())) out.push_back(piece);
        pos = end + 1;
    }
    return out;
}

bool same_components(std::string_view a, std::string_view b) {
    return components(a) == components(b);
}

}  // namespace

IoResult<> move_file(std::string_view from, std::string_view to) {
    auto renamed = os::rename(from, to);
    if (renamed) return {};
    if (renamed.error().os_code != win32_error::not_same_device) return renamed;
    // Another volume: a rename cannot do it, so copy, and only then give up the source.
    if (auto copied = os::copy_file(from, to); !copied) return copied;
    return os::remove_file(from);
}

InstallJournal::InstallJournal(std::string backup_dir, const SetupContext& context)
    : m_backup_dir(std::move(backup_dir)), m_registry(context.registry) {}

InstallJournal::~InstallJournal() {
    if (!m_committed) rollback();
}

IoResult<> InstallJournal::create_dir_all(std::string_view path) {
    std::vector<std::string> missing;
    std::optional<std::string> current{std::string(path)};
    while (current && !os::path_exists_no_follow(*current)) {
        missing.push_back(*current);
        current = os::parent(*current);
    }
    // Outermost first, each one recorded as soon as it exists, so that a failure halfway
    // leaves the created part undoable.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (auto made = os::create_dir(*it); !made) return made;
        m_entries.push_back({JournalEntry::DirCreated{*it}});
    }
    return {};
}

IoResult<bool> InstallJournal::backup_existing(std::string_view path) {
    if (!os::path_exists_no_follow(path)) return false;
    // The number is used up even when the move fails, so names are never reused.
    ++m_counter;
    std::string backup = os::join(m_backup_dir, "backup-" + std::to_string(m_counter));
    if (auto moved = move_file(path, backup); !moved) return std::unexpected(moved.error());
    m_entries.push_back({JournalEntry::FileReplaced{std::string(path), std::move(backup)}});
    return true;
}

IoResult<> InstallJournal::place_file(std::string_view source, std::string_view destination) {
    if (auto backed = backup_existing(destination); !backed) return std::unexpected(backed.error());
    // Source and destination lie in one folder tree on one volume: a plain rename.
    if (auto renamed = os::rename(source, destination); !renamed) return renamed;
    m_entries.push_back({JournalEntry::FileCreated{std::string(destination)}});
    return {};
}

void InstallJournal::record_created(std::string_view path) {
    m_entries.push_back({JournalEntry::FileCreated{std::string(path)}});
}

IoResult<> InstallJournal::remove_value(std::string_view key, std::string_view name) {
    auto current = m_registry->read_value(key, name);
    if (!current) return std::unexpected(current.error());
    if (!*current) return {};
    m_entries.push_back({JournalEntry::RegistryValue{std::string(key), std::string(name), std::move(*current)}});
    return m_registry->delete_value(key, name);
}

IoResult<> InstallJournal::set_value(std::string_view key, std::string_view name, const RegValue& value) {
    auto current = m_registry->read_value(key, name);
    if (!current) return std::unexpected(current.error());
    if (*current && **current == value) return {};

    std::vector<std::string_view> missing_keys;
    std::string_view probe = key;
    while (!m_registry->key_exists(probe)) {
        missing_keys.push_back(probe);
        auto cut = probe.rfind('\\');
        if (cut == std::string_view::npos) break;
        probe = probe.substr(0, cut);
    }
    for (auto it = missing_keys.rbegin(); it != missing_keys.rend(); ++it)
        m_entries.push_back({JournalEntry::RegistryKeyCreated{std::string(*it)}});
    m_entries.push_back({JournalEntry::RegistryValue{std::string(key), std::string(name), std::move(*current)}});
    return m_registry->set_value(key, name, value);
}

void InstallJournal::commit() {
    m_committed = true;
    m_entries.clear();
    // What was set aside is the program's own now, a read-only file among it too.
    (void)os::remove_tree(m_backup_dir, os::ReadOnly::clear);
}

void InstallJournal::rollback() noexcept {
    m_committed = true;
    std::vector<JournalEntry> entries;
    entries.swap(m_entries);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) undo(*it);
    remove_backup_dir();
    if (!m_kept_backups.empty()) set_kept_backups_aside();
}

void InstallJournal::undo(const JournalEntry& entry) noexcept {
    // Rollback runs in destructors, possibly during unwinding: nothing may escape, and
    // every step is attempted whatever the previous one did.
    try {
        std::visit(
            [this](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, JournalEntry::FileCreated>) {
                    (void)os::remove_file(e.path);
                } else if constexpr (std::is_same_v<E, JournalEntry::FileReplaced>) {
                    (void)os::remove_file(e.path);
                    if (!move_file(e.backup, e.path))
                        m_kept_backups.emplace_back(os::file_name(e.backup));
                } else if constexpr (std::is_same_v<E, JournalEntry::DirCreated>) {
                    if (same_components(e.path, m_backup_dir)) remove_backup_dir();
                    (void)os::remove_dir(e.path);
                } else if constexpr (std::is_same_v<E, JournalEntry::RegistryValue>) {
                    if (e.previous)
                        (void)m_registry->set_value(e.key, e.name, *e.previous);
                    else
                        (void)m_registry->delete_value(e.key, e.name);
                } else {
                    (void)m_registry->delete_key_if_empty(e.key);
                }
            },
            entry.v);
    } catch (...) {
    }
}

void InstallJournal::remove_backup_dir() noexcept {
    try {
        if (m_kept_backups.empty()) {
            (void)os::remove_tree(m_backup_dir, os::ReadOnly::clear);
            return;
        }
        // A backup that could not go back is the only copy of the user's file: keep it
        // (and so the folder), and clear away everything else the run left there.
        auto listing = os::list_dir(m_backup_dir);
        if (!listing) return;
        for (const auto& entry : *listing) {
            if (std::ranges::find(m_kept_backups, entry.name) != m_kept_backups.end()) continue;
            std::string path = os::join(m_backup_dir, entry.name);
            if (entry.is_dir && !entry.is_link)
                (void)os::remove_tree(path, os::ReadOnly::clear);
            else if (entry.is_dir)
                (void)os::remove_dir(path);
            else
                (void)os::remove_file(path, os::ReadOnly::clear);
        }
    } catch (...) {
    }
}

void InstallJournal::set_kept_backups_aside() noexcept {
    // The next install deletes every staging folder an earlier run left behind, which
    // would destroy these backups; under the kept name that removal leaves them alone.
    try {
        const std::string_view name = os::file_name(m_backup_dir);
        const std::optional<std::string> folder = os::parent(m_backup_dir);
        if (!folder || !name.starts_with(kStagingPrefix)) return;
        std::string kept_name(kKeptBackupPrefix);
        kept_name += name.substr(kStagingPrefix.size());
        (void)os::rename(m_backup_dir, os::join(*folder, kept_name));
    } catch (...) {
    }
}

}  // namespace zarvo

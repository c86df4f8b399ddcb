#pragma once
// The install journal: every change an install or an uninstall makes to files, folders
// and registry values is recorded here first, so that a failure, a cancellation or an
// exception can put the machine back exactly as it was. Files that would be overwritten
// or deleted are moved into the journal's backup folder instead of being destroyed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/context.hpp"
#include "os/io_error.hpp"
#include "os/registry.hpp"

namespace zarvo {

// A transaction's staging folder, inside the folder it works on: this prefix followed by
// the process id. It stages new files and is the journal's backup folder.
inline constexpr std::string_view kStagingPrefix = ".zarvo-setup.tmp-";
// The name a staging folder takes when a rollback could not put a backup back, so that
// the removal of leftover staging folders never deletes the only copy of a user's file.
inline constexpr std::string_view kKeptBackupPrefix = ".zarvo-setup.kept-";

// One recorded change; the alternatives keep their fixed order.
struct JournalEntry {
    // A file now present that was not there before (moved into place or created).
    struct FileCreated {
        std::string path;
        bool operator==(const FileCreated&) const = default;
    };
    // An existing file moved away into the backup folder.
    struct FileReplaced {
        std::string path;
        std::string backup;
        bool operator==(const FileReplaced&) const = default;
    };
    struct DirCreated {
        std::string path;
        bool operator==(const DirCreated&) const = default;
    };
    // Recorded before a value is written or deleted; `previous` is absent when the value
    // did not exist.
    struct RegistryValue {
        std::string key;
        std::string name;
        std::optional<RegValue> previous;
        bool operator==(const RegistryValue&) const = default;
    };
    // Recorded before a value is written into a key that does not exist yet.
    struct RegistryKeyCreated {
        std::string key;
        bool operator==(const RegistryKeyCreated&) const = default;
    };

    std::variant<FileCreated, FileReplaced, DirCreated, RegistryValue, RegistryKeyCreated> v;
    bool operator==(const JournalEntry&) const = default;
};

// Renames `from` to `to`, replacing `to`. Across volumes (error 17) it copies and then
// deletes the source, returning the result of that deletion.
IoResult<> move_file(std::string_view from, std::string_view to);

class InstallJournal {
public:
    // Touches nothing on disk. The context's registry is kept for the journal's lifetime.
    InstallJournal(std::string backup_dir, const SetupContext& context);
    // Rolls everything back unless the journal was committed; this also happens while an
    // exception unwinds through the owner.
    ~InstallJournal();
    InstallJournal(const InstallJournal&) = delete;
    InstallJournal& operator=(const InstallJournal&) = delete;
    InstallJournal(InstallJournal&&) = delete;
    InstallJournal& operator=(InstallJournal&&) = delete;

    // Creates a folder and its missing ancestors, recording each one created.
    IoResult<> create_dir_all(std::string_view path);
    // Moves an existing file into the backup folder; false when there was nothing there.
    IoResult<bool> backup_existing(std::string_view path);
    // Moves a prepared file into its final place, setting aside what was there.
    IoResult<> place_file(std::string_view source, std::string_view destination);
    // Records a file that the caller has just created itself.
    void record_created(std::string_view path);
    // Deletes a registry value, remembering its content.
    IoResult<> remove_value(std::string_view key, std::string_view name);
    // Writes a registry value, remembering the previous content and the keys it creates.
    // A value equal to the stored one is neither written nor recorded.
    IoResult<> set_value(std::string_view key, std::string_view name, const RegValue& value);
    // Forgets every entry and deletes the backup folder. Nothing is undone afterwards.
    void commit();

    const std::string& backup_dir() const { return m_backup_dir; }
    const std::vector<JournalEntry>& entries() const { return m_entries; }
    std::uint64_t counter() const { return m_counter; }
    bool committed() const { return m_committed; }

private:
    void rollback() noexcept;
    void undo(const JournalEntry& entry) noexcept;
    // Deletes the backup folder, or, when some backup could not be put back, everything
    // in it but those backups.
    void remove_backup_dir() noexcept;
    // Renames a backup folder that still holds kept backups from the staging prefix to
    // the kept prefix; left where it is when that fails.
    void set_kept_backups_aside() noexcept;

    std::string m_backup_dir;
    std::shared_ptr<RegistryBackend> m_registry;
    std::vector<JournalEntry> m_entries;
    std::uint64_t m_counter = 0;
    bool m_committed = false;
    // File names (inside the backup folder) of backups that rollback failed to restore.
    std::vector<std::string> m_kept_backups;
};

}  // namespace zarvo

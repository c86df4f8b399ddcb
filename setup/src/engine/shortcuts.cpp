// Creating and recognising the program's shell links.
#include "engine/shortcuts.hpp"

#include "engine/paths.hpp"
#include "os/fs.hpp"
#include "os/shortcut.hpp"

namespace zarvo {

std::string shortcut_path(std::string_view folder) {
    return os::join(folder, std::string(kProductName) + ".lnk");
}

bool shortcut_points_to(std::string_view link, std::string_view exe) {
    auto info = os::read_shortcut(link);
    return info && same_path(info->target, exe);
}

IoResult<bool> create_shortcut(InstallJournal& journal, std::string_view link, std::string_view exe) {
    if (os::file_info(link, true)) {
        // Whatever else carries this name belongs to someone else and stays untouched.
        if (!shortcut_points_to(link, exe)) return false;
        if (auto moved = journal.backup_existing(link); !moved) return io_fail(moved.error());
    }
    if (auto dir = os::parent(link)) {
        if (auto made = journal.create_dir_all(*dir); !made) return io_fail(made.error());
    }

    std::string workdir = os::parent(exe).value_or(std::string());
    bool was_free = !os::path_exists_no_follow(link);
    if (auto written = os::write_shortcut(link, exe, workdir, kAppUserModelId); !written) {
        // A save that failed half way may have left a file behind, which no rollback
        // would remove since nothing is recorded for it. It can only be ours when the
        // name was free before (an earlier link was moved aside above).
        if (was_free) (void)os::remove_file(link);
        return io_fail(written.error());
    }
    journal.record_created(link);
    return true;
}

}  // namespace zarvo

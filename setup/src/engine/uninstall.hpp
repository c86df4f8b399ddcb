#pragma once
// The uninstall transaction: removes one installation of the application (its links,
// its registry entries, the files its manifest lists and the manifest) through the
// install journal, so that a failure puts everything back, and then, when asked, the
// application's data folders. It can be neither cancelled nor followed.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.hpp"
#include "engine/errors.hpp"

namespace zarvo {

struct UninstallRequest {
    // The install folder, as the caller found it.
    std::string dir;
    // The executable of the running setup process. A listed file that is this one stays
    // where it is: a running image cannot be deleted, and the cleanup run removes it once
    // the process has ended.
    std::optional<std::string> running_exe;
    // Also delete the application's data folders and the language values.
    bool delete_data = false;
};

struct UninstallOutcome {
    // One "<path>: <error text>" per entry of the data folders that could not be deleted,
    // one per data folder that was a link whose target stays, and one per data folder
    // left in place because the folder it lies in is not named by an absolute path, in the
    // order met.
    std::vector<std::string> data_errors;
    // The running executable was left in the install folder: the caller must start the
    // cleanup run for that folder.
    bool needs_cleanup = false;
    bool operator==(const UninstallOutcome&) const = default;
};

// Everything before the commit is undone on failure; everything after it only tidies up
// and reports no error (failed data deletions end up in `data_errors`).
std::expected<UninstallOutcome, SetupError> run_uninstall(const SetupContext& context,
                                                          const UninstallRequest& request);

// Deletes the entries of the folder `root`, except the first-level entry `kept`, then
// the folder itself when it is empty. A link or junction, inside or as `root` itself, is
// removed as a link and never entered, so nothing outside the folder is touched. A
// missing folder is no failure; every other failure appends "<path>: <error text>" to
// `errors` and the walk goes on. A link inside goes without a word, but a `root` that is
// a link leaves its data where it points, so it appends "<root>: this folder was a link
// to <target>; what it pointed to was left in place" (without " to <target>" when the
// link cannot be read); when the link itself cannot be removed, only that failure is
// appended.
void remove_tree_except(std::string_view root, std::optional<std::string_view> kept,
                        std::vector<std::string>& errors);

}  // namespace zarvo

// Finding running copies of the application by image name, then by image path.
#include "engine/procs.hpp"

#include <algorithm>

#include "engine/paths.hpp"
#include "os/fs.hpp"
#include "os/process.hpp"
#include "os/text.hpp"

namespace zarvo {

bool is_app_image_name(std::string_view name) {
    // Only ASCII letters fold; any other difference, added or changed, is another name.
    return name.size() == kAppExeName.size() && text::ascii_iequals(name, kAppExeName);
}

std::vector<ProcessInfo> list_processes(const SetupContext& ctx) {
    std::vector<ProcessInfo> found;
    for (const os::ProcessEntry& entry : os::process_snapshot()) {
        if (!is_app_image_name(entry.name)) continue;
        // A copy that has ended meanwhile, or that we may not inspect, is passed over.
        auto exe = os::process_image_path(entry.pid);
        if (!exe) continue;
        found.push_back({std::move(*exe), entry.pid});
    }
    if (ctx.sandbox_root) {
        std::erase_if(found, [&](const ProcessInfo& p) { return !is_inside(p.exe, *ctx.sandbox_root); });
    }
    return found;
}

std::vector<ProcessInfo> find_running_in(const SetupContext& ctx, std::string_view dir) {
    // Trailing separators, however many, do not change the folder.
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.remove_suffix(1);
    std::string target = os::join(dir, kAppExeName);
    std::vector<ProcessInfo> found = list_processes(ctx);
    std::erase_if(found, [&](const ProcessInfo& p) { return !same_path(p.exe, target); });
    return found;
}

std::vector<ProcessInfo> find_running(const SetupContext& ctx, std::optional<std::string_view> dir) {
    return dir ? find_running_in(ctx, *dir) : list_processes(ctx);
}

}  // namespace zarvo

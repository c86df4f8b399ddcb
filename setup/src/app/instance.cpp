#include "app/instance.hpp"

#include <string_view>

#include "os/sync.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

constexpr std::string_view kInstanceMutex = "Local\\ZarvoSetupRunning";

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The last named component of a Windows path: trailing separators and "." pieces do
// not count, and a drive, a root or ".." has no name, which gives the empty text.
std::string_view last_component(std::string_view path) {
    for (;;) {
        while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
        std::size_t start = path.size();
        while (start > 0 && !is_separator(path[start - 1])) --start;
        const std::string_view name = path.substr(start);
        if (name == "." && start > 0) {
            path.remove_suffix(1);
            continue;
        }
        if (name == ".." || name == "." || (start == 0 && name.size() == 2 && name[1] == ':')) return {};
        return name;
    }
}

}  // namespace

std::string instance_mutex_name(const SetupContext& ctx) {
    std::string name(kInstanceMutex);
    if (ctx.sandbox_root) {
        name += '-';
        name += text::lossy(last_component(*ctx.sandbox_root));
    }
    return name;
}

bool acquire_instance_lock(const SetupContext& ctx) { return os::acquire_named_mutex(instance_mutex_name(ctx)); }

}  // namespace zarvo

#include "app/instance.hpp"

#include <string_view>

#include "os/env.hpp"
#include "os/sync.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

constexpr std::string_view kInstanceMutex = "Local\\ZarvoSetupRunning";
constexpr std::size_t kMaxTestInstanceName = 100;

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

// Letters, digits and a few marks only: the name becomes part of a kernel object's name
// (and on the twin a file name), where separators and other text have no place.
bool is_plain_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxTestInstanceName) return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> test_instance_name() {
    std::optional<std::string> name = os::get_env(kTestInstanceVariable);
    if (!name || !is_plain_name(*name)) return std::nullopt;
    if (!os::named_mutex_exists(std::string(kTestInstanceHolderPrefix) + *name)) return std::nullopt;
    return name;
}

std::string instance_mutex_name(const SetupContext& ctx, const std::optional<std::string>& test_instance) {
    std::string name(kInstanceMutex);
    if (test_instance) {
        name += '-';
        name += *test_instance;
    } else if (ctx.sandbox_root) {
        name += '-';
        name += text::lossy(last_component(*ctx.sandbox_root));
    }
    return name;
}

bool acquire_instance_lock(const SetupContext& ctx) {
    return os::acquire_named_mutex(instance_mutex_name(ctx, test_instance_name()));
}

}  // namespace zarvo

// Shell links on the twin: a small UTF-8 text file that keeps the properties a Windows
// link would, written and read through the simulated file system (so that injected
// faults reach it too).
#include "os/shortcut.hpp"

#include "os/fs.hpp"

namespace zarvo::os {
namespace {

constexpr std::string_view kHeader = "[zarvo-shortcut]";

std::string_view strip_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

IoResult<> write_shortcut(std::string_view link, std::string_view target, std::string_view workdir,
                          std::string_view aumid) {
    std::string content(kHeader);
    content += "\ntarget=";
    content += target;
    content += "\nworkdir=";
    content += workdir;
    content += "\nicon=";
    content += target;
    content += "\naumid=";
    content += aumid;
    content += '\n';
    return write_file(link, content);
}

std::optional<ShortcutInfo> read_shortcut(std::string_view link) {
    auto content = read_file(link);
    if (!content) return std::nullopt;
    std::string_view rest = *content;
    bool first = true;
    ShortcutInfo info;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = strip_cr(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (first) {
            // Anything that does not begin with the header is no link.
            if (line != kHeader) return std::nullopt;
            first = false;
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        std::string value(line.substr(eq + 1));
        if (key == "target") info.target = std::move(value);
        else if (key == "workdir") info.workdir = std::move(value);
        else if (key == "icon") info.icon = std::move(value);
        else if (key == "aumid") info.app_user_model_id = std::move(value);
    }
    if (first) return std::nullopt;
    return info;
}

}  // namespace zarvo::os

#include "cli.hpp"

#include "engine/paths.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

// The detail texts below are fixed: callers insert them into the localized line as they are.
constexpr std::string_view kNoValue = ": нет значения";
constexpr std::string_view kNotANumber = "--wait-pid: не число";
constexpr std::string_view kUnknown = "неизвестный аргумент: ";
constexpr std::string_view kFolderEmpty = "/D= без пути";
constexpr std::string_view kFinishNeedsPid = "--finish: нужен --wait-pid";
constexpr std::string_view kFolderOnUninstall = "/D= не применяется при удалении";
constexpr std::string_view kDeleteDataNeedsSilent = "--delete-data только вместе с /S";
constexpr std::string_view kDeleteDataOnInstall = "--delete-data только при удалении";
constexpr std::string_view kFolderNeedsSilent = "/D= только вместе с /S";

bool is_silent_switch(std::string_view arg) { return text::ascii_iequals(arg, "/S"); }

bool is_folder_switch(std::string_view arg) {
    return arg.size() >= 3 && text::ascii_iequals(arg.substr(0, 3), "/D=");
}

// The file name after the last separator; Windows accepts both slashes in a path.
std::string_view last_component(std::string_view path) {
    const auto cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool named_as_uninstaller(std::string_view exe_path) {
    return text::ascii_iequals(text::lossy(last_component(exe_path)), "uninstall.exe");
}

// An unsigned 32-bit decimal: an optional "+", then digits only. Leading zeros are fine.
std::optional<std::uint32_t> parse_pid(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Everything from "/D=" to the end of the line is the folder: an unquoted folder with
// spaces arrives split into several arguments, so they are joined with single spaces.
std::string folder_text(std::span<const std::string> rest) {
    std::string joined = rest.front().substr(3);
    for (const auto& arg : rest.subspan(1)) {
        joined += ' ';
        joined += arg;
    }
    return std::string(trim_quotes(text::trim_white_space(joined)));
}

struct Working {
    bool silent = false;
    bool uninstall = false;
    bool delete_data = false;
    bool finish = false;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> dir;
    std::optional<std::string> webview;
    std::optional<std::string> install_dir;
};

std::expected<Mode, std::string> decide(Working w) {
    if (w.finish) {
        if (!w.pid) return std::unexpected(std::string(kFinishNeedsPid));
        return cli::Finish{*w.pid, std::move(w.dir), std::move(w.webview)};
    }
    if (w.uninstall) {
        if (w.install_dir) return std::unexpected(std::string(kFolderOnUninstall));
        if (w.delete_data && !w.silent) return std::unexpected(std::string(kDeleteDataNeedsSilent));
        return cli::Uninstall{w.silent, w.delete_data};
    }
    if (w.delete_data) return std::unexpected(std::string(kDeleteDataOnInstall));
    if (w.install_dir && !w.silent) return std::unexpected(std::string(kFolderNeedsSilent));
    return cli::Install{w.silent, std::move(w.install_dir)};
}

}  // namespace

bool console_requested(std::span<const std::string> args) {
    for (const auto& arg : args) {
        if (is_silent_switch(arg)) return true;
    }
    return false;
}

std::expected<Mode, std::string> parse_command_line(std::span<const std::string> args,
                                                    std::string_view exe_path) {
    Working w;
    w.uninstall = named_as_uninstaller(exe_path);

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (is_silent_switch(arg)) {
            w.silent = true;
            continue;
        }
        if (is_folder_switch(arg)) {
            std::string folder = folder_text(args.subspan(i));
            if (folder.empty()) return std::unexpected(std::string(kFolderEmpty));
            w.install_dir = std::move(folder);
            break;
        }
        if (arg == "--uninstall") {
            w.uninstall = true;
        } else if (arg == "--delete-data") {
            w.delete_data = true;
        } else if (arg == "--finish") {
            w.finish = true;
        } else if (arg == "--verify-payload") {
            // Decided at once: nothing before or after it matters any more.
            return cli::VerifyPayload{};
        } else if (arg == "--dir" || arg == "--webview" || arg == "--wait-pid") {
            if (i + 1 == args.size()) return std::unexpected(arg + std::string(kNoValue));
            const std::string& value = args[++i];
            if (arg == "--dir") {
                w.dir = value;
            } else if (arg == "--webview") {
                w.webview = value;
            } else {
                w.pid = parse_pid(value);
                if (!w.pid) return std::unexpected(std::string(kNotANumber));
            }
        } else {
            // The argument is shown to the user, so it must be valid text.
            return std::unexpected(std::string(kUnknown) + text::lossy(arg));
        }
    }
    return decide(std::move(w));
}

}  // namespace zarvo

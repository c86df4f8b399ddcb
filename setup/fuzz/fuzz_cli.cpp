// libFuzzer entry for the command line: the input split on NUL bytes is the executable's
// path followed by the arguments. Any line must give a mode or one of the fixed error
// texts, never a crash, and the mode must agree with what the line asked for.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "os/text.hpp"

namespace {

using namespace zarvo;

std::vector<std::string> split_on_nul(std::string_view bytes) {
    std::vector<std::string> pieces;
    while (true) {
        const std::size_t cut = bytes.find('\0');
        pieces.emplace_back(bytes.substr(0, cut));
        if (cut == std::string_view::npos) return pieces;
        bytes.remove_prefix(cut + 1);
    }
}

bool is_valued_option(std::string_view arg) { return arg == "--dir" || arg == "--webview" || arg == "--wait-pid"; }

// Whether the parser's walk over the line reaches a "/D=" switch: values of the valued
// options are skipped, and "--verify-payload" ends the walk.
bool folder_switch_reached(std::span<const std::string> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() >= 3 && text::ascii_iequals(std::string_view(arg).substr(0, 3), "/D=")) return true;
        if (arg == "--verify-payload") return false;
        if (is_valued_option(arg)) ++i;
    }
    return false;
}

bool named_uninstall_exe(std::string_view exe) {
    const std::size_t cut = exe.find_last_of("\\/");
    return text::ascii_iequals(cut == std::string_view::npos ? exe : exe.substr(cut + 1), "uninstall.exe");
}

bool contains(std::span<const std::string> args, std::string_view wanted) {
    for (const auto& arg : args) {
        if (arg == wanted) return true;
    }
    return false;
}

// The error texts the parser may give: fixed ones, "<option>: нет значения" for a valued
// option that ends the line, and an unknown argument shown as valid text.
bool is_known_error(const std::string& error, std::span<const std::string> args) {
    static constexpr std::array<std::string_view, 7> kFixed = {
        "--wait-pid: не число",
        "/D= без пути",
        "--finish: нужен --wait-pid",
        "/D= не применяется при удалении",
        "--delete-data только вместе с /S",
        "--delete-data только при удалении",
        "/D= только вместе с /S",
    };
    for (std::string_view fixed : kFixed) {
        if (error == fixed) return true;
    }
    if (!args.empty() && is_valued_option(args.back()) && error == args.back() + ": нет значения") return true;
    constexpr std::string_view kUnknown = "неизвестный аргумент: ";
    if (!error.starts_with(kUnknown)) return false;
    const std::string_view shown = std::string_view(error).substr(kUnknown.size());
    for (const auto& arg : args) {
        if (text::lossy(arg) == shown) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces = split_on_nul({reinterpret_cast<const char*>(data), size});
    const std::string exe = pieces.front();
    const std::span<const std::string> args = std::span(pieces).subspan(1);

    const bool console = console_requested(args);
    const auto parsed = parse_command_line(args, exe);
    if (parsed != parse_command_line(args, exe)) __builtin_trap();  // a pure function

    if (!parsed) {
        // The text reaches a console or a message box as it is.
        if (!text::is_valid_utf8(parsed.error()) || !is_known_error(parsed.error(), args)) __builtin_trap();
        return 0;
    }
    if (named_uninstall_exe(exe) && std::holds_alternative<cli::Install>(*parsed)) __builtin_trap();
    if (std::holds_alternative<cli::VerifyPayload>(*parsed) && !contains(args, "--verify-payload")) __builtin_trap();
    if (const auto* install = std::get_if<cli::Install>(&*parsed)) {
        if (install->silent && !console) __builtin_trap();
        if (install->dir.has_value() != folder_switch_reached(args)) __builtin_trap();
        if (install->dir) {
            const std::string& dir = *install->dir;
            if (!install->silent || dir.empty() || dir.front() == '"' || dir.back() == '"') __builtin_trap();
        }
    } else if (const auto* uninstall = std::get_if<cli::Uninstall>(&*parsed)) {
        if (uninstall->silent && !console) __builtin_trap();
        if (uninstall->delete_data && !uninstall->silent) __builtin_trap();
        if (folder_switch_reached(args)) __builtin_trap();
    } else if (std::holds_alternative<cli::Finish>(*parsed)) {
        if (!contains(args, "--finish") || !contains(args, "--wait-pid")) __builtin_trap();
    }
    return 0;
}

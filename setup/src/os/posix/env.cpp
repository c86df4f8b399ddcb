// The twin's process environment: the sim root's user folders and the host's
// process facts, given as Windows paths.
#include "os/env.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "os/posix/sim.hpp"
#include "os/text.hpp"

namespace zarvo::os {
namespace {

std::string profile() { return "C:\\Users\\" + sim::user_name(); }

}  // namespace

// Reads the host's environment directly. A variable set to an empty value gives an empty string,
// not absent.
std::optional<std::string> get_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void unset_env(std::string_view name) {
    detail::keep_for_programs(name);
    ::unsetenv(std::string(name).c_str());
}

// No host lookup is made: every folder is derived from the simulated profile path.
IoResult<std::string> known_folder(KnownFolder which) {
    (void)sim::root();  // makes sure the folders exist, as they do on Windows
    switch (which) {
        case KnownFolder::local_app_data: return profile() + "\\AppData\\Local";
        case KnownFolder::roaming_app_data: return profile() + "\\AppData\\Roaming";
        case KnownFolder::programs:
            return profile() + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
        case KnownFolder::desktop: return profile() + "\\Desktop";
    }
    // E_INVALIDARG, as SHGetKnownFolderPath answers for an unknown folder id.
    return io_fail(IoError::from_os(static_cast<std::int32_t>(0x80070057u)));
}

// Ends with a backslash, so a file name can be appended directly.
std::string temp_dir() {
    (void)sim::root();
    return profile() + "\\AppData\\Local\\Temp\\";
}

// Accepts a decimal number or a 0x/0X hexadecimal one, surrounded by white space. The whole text
// must parse to a value from 1 to 0xFFFF, otherwise English (US) is used. For example, " 0x0407 "
// and "1031" both give 0x0407, while "0x" alone (length 2) is read as decimal and fails on the
// "x".
std::uint16_t user_ui_language() {
    constexpr std::uint16_t kEnglishUs = 0x0409;
    const auto value = get_env("ZARVO_UI_LANGUAGE");
    if (!value) return kEnglishUs;
    std::string_view text = text::trim_white_space(*value);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || parsed == 0 || parsed > 0xFFFF)
        return kEnglishUs;
    return static_cast<std::uint16_t>(parsed);
}

// Resolves the host executable's path through /proc/self/exe and converts it to a Windows path. A
// failed read gives absent.
std::optional<std::string> module_file_name() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return sim::to_windows(exe);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

// /proc/self/cmdline holds the arguments each ending in a NUL. The loop stops at the end of the
// text, so the last terminator adds no empty argument, while an empty argument between two NULs is
// kept. An unreadable file gives no arguments.
std::vector<std::string> command_line_args() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return args;
}

}  // namespace zarvo::os

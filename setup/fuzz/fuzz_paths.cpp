// libFuzzer entry for the path rules: the input split on NUL bytes gives up to three
// texts, tried as paths, roots, typed install folders, components and manifest paths.
// Nothing may crash, and the rules must keep the promises their callers rely on.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paths.hpp"
#include "os/posix/sim.hpp"
#include "os/text.hpp"

namespace {

using namespace zarvo;

namespace fs = std::filesystem;

std::string g_sim_root;

// The user's folders as the twin's environment gives them.
const SetupContext& context() {
    static const SetupContext ctx = [] {
        SetupContext c;
        c.local_app_data = R"(C:\Users\user\AppData\Local)";
        c.roaming_app_data = R"(C:\Users\user\AppData\Roaming)";
        c.programs_dir = R"(C:\Users\user\AppData\Roaming\Microsoft\Windows\Start Menu\Programs)";
        c.desktop_dir = R"(C:\Users\user\Desktop)";
        c.temp_dir = R"(C:\Users\user\AppData\Local\Temp)";
        return c;
    }();
    return ctx;
}

std::vector<std::string_view> split_on_nul(std::string_view bytes, std::size_t most) {
    std::vector<std::string_view> pieces;
    while (pieces.size() + 1 < most) {
        const std::size_t cut = bytes.find('\0');
        if (cut == std::string_view::npos) break;
        pieces.push_back(bytes.substr(0, cut));
        bytes.remove_prefix(cut + 1);
    }
    pieces.push_back(bytes);
    while (pieces.size() < most) pieces.emplace_back();
    return pieces;
}

bool is_part_of(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

std::size_t code_points(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < s.size(); ++count) (void)text::next_code_point(s, pos);
    return count;
}

bool has_component(std::string_view path, std::string_view wanted) {
    while (true) {
        const std::size_t cut = path.find('\\');
        if (path.substr(0, cut) == wanted) return true;
        if (cut == std::string_view::npos) return false;
        path.remove_prefix(cut + 1);
    }
}

void check_comparison(std::string_view a, std::string_view b, std::string_view c) {
    const std::string na = normalize_path(a);
    if (normalize_path(na) != na) __builtin_trap();
    if (!text::is_valid_utf8(na) || na.find('/') != std::string::npos || na.ends_with('\\') ||
        na.starts_with(R"(\\?\)")) {
        __builtin_trap();
    }
    if (!same_path(a, a) || is_inside(a, a) || same_or_inside(a, std::nullopt)) __builtin_trap();
    if (is_inside(a, b) && (same_path(a, b) || !same_or_inside(a, b))) __builtin_trap();
    if (is_inside(a, b) && is_inside(b, c) && !is_inside(a, c)) __builtin_trap();
}

void check_trims(std::string_view a) {
    const std::string_view unquoted = trim_quotes(a);
    if (!is_part_of(unquoted, a) || unquoted.starts_with('"') || unquoted.ends_with('"')) __builtin_trap();
    const std::string_view trimmed = trim_trailing_backslashes(a);
    if (!a.starts_with(trimmed) || trimmed.ends_with('\\')) __builtin_trap();
    const std::string_view tail = drive_tail(a);
    if (a.size() > 3 ? tail != a.substr(3) : !tail.empty()) __builtin_trap();
}

void check_install_dir(std::string_view typed) {
    const auto accepted = validate_install_dir(typed, context());
    if (!accepted) return;
    const std::string& dir = *accepted;
    if (dir.size() < 3 || dir[1] != ':' || dir[2] != '\\' || dir.ends_with('\\') ||
        dir.find('/') != std::string::npos || code_points(text::lossy(dir)) > kMaxInstallPathChars ||
        has_bad_component(drive_tail(dir)) || text::trim_white_space(dir) != dir) {
        __builtin_trap();
    }
    // An accepted folder typed again is accepted as it is.
    if (validate_install_dir(dir, context()) != accepted) __builtin_trap();
}

void check_names(std::string_view a) {
    // A reserved name is a bad component wherever it stands, even with backslashes in it.
    if (is_reserved_name(a) && !has_bad_component(a)) __builtin_trap();
}

void check_relative(std::string_view a) {
    const std::optional<std::string> rel = safe_relative_path(a);
    if (!rel) return;
    if (rel->empty() || rel->find(':') != std::string::npos || rel->find('/') != std::string::npos ||
        rel->starts_with('\\') || has_component(*rel, "..")) {
        __builtin_trap();
    }
    if (safe_relative_path(*rel) != rel) __builtin_trap();
    constexpr std::string_view kRoot = R"(C:\Install)";
    if (!is_inside(std::string(kRoot) + '\\' + *rel, kRoot)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A throwaway machine: the folder probes look at it, and it goes when the run ends.
    std::string templ = (fs::temp_directory_path() / "zarvo-fuzz-paths-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    g_sim_root = templ;
    os::sim::set_root(g_sim_root);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_sim_root, ec);
    });
    // Something to find on the disk: a folder that exists and a file where a folder is typed.
    const fs::path user = fs::path(g_sim_root) / "drive_c" / "Users" / "user";
    fs::create_directories(user / "Games" / "Zarvo");
    std::ofstream(user / "notes.txt") << "x";
    ::setenv("SystemRoot", R"(C:\Windows)", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pieces = split_on_nul({reinterpret_cast<const char*>(data), size}, 3);
    const std::string_view a = pieces[0], b = pieces[1], c = pieces[2];
    check_comparison(a, b, c);
    check_trims(a);
    check_install_dir(a);
    check_names(a);
    check_relative(a);
    return 0;
}

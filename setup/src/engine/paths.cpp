#include "engine/paths.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/unicode_case.hpp"
#include "os/env.hpp"
#include "os/fs.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

constexpr std::string_view kVerbatimPrefix = R"(\\?\)";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void slashes_to_backslashes(std::string& s) { std::ranges::replace(s, '/', '\\'); }

// Characters as the user sees them: each encoded surrogate or invalid byte is one
// U+FFFD, so count the code points of the lossy form rather than bytes.
std::size_t char_count(std::string_view s) {
    std::string valid = text::lossy(s);
    return static_cast<std::size_t>(std::ranges::count_if(valid, [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool is_device_name(std::string_view lowered) {
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    if (std::ranges::find(kPlain, lowered) != kPlain.end()) return true;
    return lowered.size() == 4 && (lowered.starts_with("com") || lowered.starts_with("lpt")) &&
           lowered[3] >= '1' && lowered[3] <= '9';
}

}  // namespace

std::string_view path_problem_name(PathProblem problem) {
    switch (problem) {
        case PathProblem::empty: return "empty";
        case PathProblem::notAbsolute: return "notAbsolute";
        case PathProblem::network: return "network";
        case PathProblem::driveRoot: return "driveRoot";
        case PathProblem::tooLong: return "tooLong";
        case PathProblem::badName: return "badName";
        case PathProblem::notAFolder: return "notAFolder";
        case PathProblem::systemFolder: return "systemFolder";
        case PathProblem::insideData: return "insideData";
    }
    return "empty";
}

std::string normalize_path(std::string_view path) {
    std::string s = text::lossy(path);
    slashes_to_backslashes(s);
    // Every prefix goes: the comparison form of the comparison form is itself.
    while (s.starts_with(kVerbatimPrefix)) s.erase(0, kVerbatimPrefix.size());
    s.resize(trim_trailing_backslashes(s).size());
    return unicode_lower(s);
}

bool same_path(std::string_view a, std::string_view b) { return normalize_path(a) == normalize_path(b); }

bool is_inside(std::string_view path, std::string_view root) {
    std::string p = normalize_path(path);
    std::string r = normalize_path(root);
    return p.size() > r.size() && p.starts_with(r) && p[r.size()] == '\\';
}

bool same_or_inside(std::string_view path, std::optional<std::string_view> root) {
    if (!root) return false;
    return same_path(path, *root) || is_inside(path, *root);
}

bool is_absolute_path(std::string_view path) {
    // A root that ends in a colon is a drive alone ("C:", "\\?\C:"): a name after it is
    // looked up in that drive's current folder, not at its root.
    const std::size_t root = os::root_length(path);
    return root > 0 && path[root - 1] != ':';
}

std::string_view trim_quotes(std::string_view text) {
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return text;
}

std::string_view trim_trailing_backslashes(std::string_view text) {
    while (text.ends_with('\\')) text.remove_suffix(1);
    return text;
}

std::expected<std::string, PathProblem> validate_install_dir(std::string_view typed, const SetupContext& ctx) {
    std::string s{text::trim_white_space(typed)};
    slashes_to_backslashes(s);
    s.resize(trim_trailing_backslashes(s).size());

    auto refuse = [](PathProblem p) { return std::unexpected(p); };
    if (s.empty()) return refuse(PathProblem::empty);
    if (s.starts_with(R"(\\)")) return refuse(PathProblem::network);
    if (!is_ascii_letter(s[0]) || s.size() < 2 || s[1] != ':') return refuse(PathProblem::notAbsolute);
    if (s.size() == 2) return refuse(PathProblem::driveRoot);
    if (s[2] != '\\') return refuse(PathProblem::notAbsolute);
    if (char_count(s) > kMaxInstallPathChars) return refuse(PathProblem::tooLong);
    // White space that only a trailing backslash kept from the trim is refused too: a
    // second look at the folder would trim it away and name another folder.
    if (has_bad_component(drive_tail(s)) || text::trim_white_space(s).size() != s.size())
        return refuse(PathProblem::badName);
    if (os::path_exists(s) && !os::is_dir(s)) return refuse(PathProblem::notAFolder);

    // Read on every call: the variable belongs to the process, not to the context.
    if (std::optional<std::string> windows = os::get_env("SystemRoot"); windows && same_or_inside(s, *windows)) {
        return refuse(PathProblem::systemFolder);
    }
    for (const std::string* folder :
         {&ctx.local_app_data, &ctx.roaming_app_data, &ctx.temp_dir, &ctx.desktop_dir, &ctx.programs_dir}) {
        if (same_path(s, *folder)) return refuse(PathProblem::systemFolder);
    }
    // Only these two refuse what lies below them: the default install folder itself lies
    // below the local application-data folder, and users keep folders on the desktop.
    if (is_inside(s, ctx.programs_dir) || is_inside(s, ctx.temp_dir)) return refuse(PathProblem::systemFolder);
    if (is_inside(s, os::join(ctx.local_app_data, kProductName))) return refuse(PathProblem::insideData);
    return s;
}

std::string_view drive_tail(std::string_view drive_path) {
    return drive_path.size() <= 3 ? std::string_view{} : drive_path.substr(3);
}

bool has_bad_component(std::string_view text) {
    while (true) {
        std::size_t cut = text.find('\\');
        std::string_view piece = text.substr(0, cut);
        if (piece == "." || piece == ".." || is_reserved_name(piece)) return true;
        if (cut == std::string_view::npos) return false;
        text.remove_prefix(cut + 1);
    }
}

bool is_reserved_name(std::string_view component) {
    if (component.empty() || component.ends_with('.') || component.ends_with(' ')) return true;
    for (char c : component) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view{R"(<>:"|?*)"}.find(c) != std::string_view::npos) {
            return true;
        }
    }
    std::string_view base = component.substr(0, component.find('.'));
    return is_device_name(unicode_lower(text::trim_white_space(base)));
}

std::optional<std::string> safe_relative_path(std::string_view text) {
    if (text.empty() || text.find(':') != std::string_view::npos) return std::nullopt;
    std::string s{text};
    slashes_to_backslashes(s);
    // With no colon there is no drive prefix; a leading backslash is a root or a UNC or
    // verbatim prefix, none of which is relative.
    if (s.starts_with('\\')) return std::nullopt;

    std::string_view rest = s;
    bool first = true;
    while (!rest.empty()) {
        std::size_t cut = rest.find('\\');
        std::string_view piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (piece.empty()) continue;  // repeated separators collapse
        if (piece == ".") {
            if (first) return std::nullopt;  // a leading "." is a component of its own
            continue;                        // elsewhere it is passed over
        }
        if (piece == ".." || is_reserved_name(piece)) return std::nullopt;
        first = false;
    }
    return s;
}

std::optional<std::string> owned_file_path(std::string_view dir, std::string_view entry) {
    const std::optional<std::string> relative = safe_relative_path(entry);
    if (!relative) return std::nullopt;
    std::vector<std::string_view> pieces;
    for (std::string_view rest = *relative; !rest.empty();) {
        const std::size_t cut = rest.find('\\');
        const std::string_view piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (!piece.empty() && piece != ".") pieces.push_back(piece);
    }
    if (pieces.empty()) return std::nullopt;

    // Every folder on the way is looked at without following it: a link or junction
    // there would lead the entry out of the install folder.
    std::string path{dir};
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        path = os::join(path, pieces[i]);
        const auto info = os::file_info(path, false);
        if (!info || !info->is_dir || info->is_link) return std::nullopt;
    }
    path = os::join(path, pieces.back());
    // A folder holds whatever the user put there; a link, even one to a folder, is the
    // entry itself.
    if (const auto info = os::file_info(path, false); info && info->is_dir && !info->is_link) return std::nullopt;
    return path;
}

bool path_exists(std::string_view path) { return os::path_exists(path); }

std::optional<std::string> nearest_existing_ancestor(std::string_view path) {
    std::optional<std::string> cur{std::string{path}};
    while (cur) {
        if (os::is_dir(*cur)) return cur;
        std::optional<std::string> up = os::parent(*cur);
        if (up && *up == *cur) break;  // a root that names itself: nothing above it
        cur = std::move(up);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> free_space(std::string_view path) {
    std::optional<std::string> folder = nearest_existing_ancestor(path);
    if (!folder) return std::nullopt;
    return os::disk_free_bytes(*folder);
}

}  // namespace zarvo

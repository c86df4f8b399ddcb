// The sim root of the twin and the mapping between Windows paths and host paths.
#include "os/posix/sim.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <iterator>
#include <system_error>
#include <vector>

extern char** environ;

namespace zarvo::os::sim {
namespace {

namespace fs = std::filesystem;

struct RootState {
    std::mutex mutex;
    // Every root ever chosen stays here, so a reference handed out by root() remains
    // valid after a later set_root.
    std::deque<fs::path> roots;
};

RootState& state() {
    static RootState s;
    return s;
}

fs::path default_root() {
    if (const char* env = std::getenv("ZARVO_SIM_ROOT"); env && *env) return env;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "zarvo-sim";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return fs::path(home) / ".local" / "share" / "zarvo-sim";
    return fs::path("/tmp") / ("zarvo-sim-" + std::to_string(::getuid()));
}

// The folders a fresh Windows profile has, and the homes of the simulated registry
// and named objects. Failures are left to show up when the folders are used.
void ensure_layout(const fs::path& root) {
    const fs::path profile = root / "drive_c" / "Users" / user_name();
    const fs::path folders[] = {
        profile / "AppData" / "Local" / "Temp",
        profile / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs",
        profile / "Desktop",
        root / "registry",
        root / "objects" / "Local",
    };
    std::error_code ec;
    for (const fs::path& f : folders) fs::create_directories(f, ec);
}

fs::path adopt(const fs::path& root) {
    std::error_code ec;
    fs::path abs = fs::absolute(root, ec);
    if (ec) abs = root;
    abs = abs.lexically_normal();
    if (!abs.has_filename() && abs.has_parent_path() && abs != abs.root_path()) abs = abs.parent_path();
    ensure_layout(abs);
    return abs;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

}  // namespace

const fs::path& root() {
    RootState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.roots.empty()) s.roots.push_back(adopt(default_root()));
    return s.roots.back();
}

void set_root(const fs::path& root) {
    RootState& s = state();
    fs::path abs = adopt(root);
    std::lock_guard lock(s.mutex);
    s.roots.push_back(std::move(abs));
}

std::string user_name() { return "user"; }

std::optional<fs::path> to_host(std::string_view win_path) {
    std::string_view p = win_path;
    // The long-path prefix names the same file as the path without it.
    if (p.size() >= 4 && is_sep(p[0]) && is_sep(p[1]) && p[2] == '?' && is_sep(p[3])) p.remove_prefix(4);
    if (p.size() < 2 || p[1] != ':') return std::nullopt;
    if (p.size() > 2 && !is_sep(p[2])) return std::nullopt;  // drive-relative "C:x" is not supported
    fs::path host;
    switch (p[0]) {
        case 'C': case 'c': host = root() / "drive_c"; break;
        case 'Z': case 'z': host = "/"; break;
        default: return std::nullopt;
    }
    // Windows resolves "." and ".." by the text alone, never above the drive's root,
    // before it looks at the disk; doing the same here keeps a path inside drive_c.
    std::vector<std::string_view> parts;
    std::size_t i = 2;
    while (i < p.size()) {
        while (i < p.size() && is_sep(p[i])) ++i;
        std::size_t j = i;
        while (j < p.size() && !is_sep(p[j])) ++j;
        const std::string_view part = p.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j;
    }
    for (std::string_view part : parts) host /= fs::path(std::string(part));
    return host;
}

std::string to_windows(const fs::path& host) {
    std::error_code ec;
    fs::path p = fs::absolute(host, ec);
    if (ec) p = host;
    p = p.lexically_normal();
    const fs::path drive = root() / "drive_c";
    const auto [d, h] = std::mismatch(drive.begin(), drive.end(), p.begin(), p.end());
    std::string out;
    fs::path::iterator rest;
    if (d == drive.end()) {
        out = "C:";
        rest = h;
    } else {
        out = "Z:";
        rest = std::next(p.begin());  // after the root "/"
    }
    for (; rest != p.end(); ++rest) {
        if (rest->empty()) continue;  // the empty name after a trailing slash
        out += '\\';
        out += rest->string();
    }
    if (out.size() == 2) out += '\\';
    return out;
}

std::optional<std::filesystem::path> object_path(std::string_view name) {
    std::filesystem::path p = sim::root() / "objects";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = name.find('\\', start);
        std::string_view piece = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (piece.empty() || piece == "." || piece == ".." || piece.find_first_of(std::string_view("/\0", 2)) !=
                                                                  std::string_view::npos)
            return std::nullopt;
        p /= std::string(piece);
        if (end == std::string_view::npos) return p;
        start = end + 1;
    }
}

std::vector<char*> spawn_pointers(std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    pointers.reserve(entries.size() + 1);
    for (std::string& e : entries) pointers.push_back(e.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> child_environment() {
    constexpr std::string_view kRootVar = "ZARVO_SIM_ROOT=";
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with(kRootVar)) env.emplace_back(*e);
    }
    env.push_back(std::string(kRootVar) + root().native());
    return env;
}

}  // namespace zarvo::os::sim

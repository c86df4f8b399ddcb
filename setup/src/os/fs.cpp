// The parts of the file-system service that are only text or only build on the
// other calls, the same on both builds.
#include "os/fs.hpp"

#include <utility>
#include <vector>

#include "os/text.hpp"

namespace zarvo::os {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool is_drive(std::string_view p, std::size_t at) {
    return p.size() >= at + 2 && p[at + 1] == ':' &&
           ((p[at] >= 'A' && p[at] <= 'Z') || (p[at] >= 'a' && p[at] <= 'z'));
}

}  // namespace

std::size_t root_length(std::string_view p) {
    // Server and share names both belong to the root.
    const auto unc_root = [&](std::size_t at) {
        for (int part = 0; part < 2; ++part) {
            while (at < p.size() && !is_sep(p[at])) ++at;
            if (at < p.size()) ++at;
        }
        return at;
    };
    if (p.size() >= 4 && is_sep(p[0]) && is_sep(p[1]) && p[2] == '?' && is_sep(p[3])) {
        if (p.size() >= 8 && text::ascii_iequals(p.substr(4, 3), "UNC") && is_sep(p[7])) return unc_root(8);
        if (is_drive(p, 4)) return p.size() > 6 && is_sep(p[6]) ? 7 : 6;
        // Anything else after the prefix names a volume ("\\?\Volume{...}\"), whose
        // root is that name's folder, as a share's is.
        std::size_t at = 4;
        while (at < p.size() && !is_sep(p[at])) ++at;
        return at < p.size() ? at + 1 : at;
    }
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) return unc_root(2);
    if (is_drive(p, 0)) return p.size() > 2 && is_sep(p[2]) ? 3 : 2;
    return 0;
}

std::string join(std::string_view dir, std::string_view name) {
    while (!name.empty() && is_sep(name.front())) name.remove_prefix(1);
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    if (!is_sep(out.back())) out += '\\';
    out += name;
    return out;
}

bool is_single_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == std::string_view::npos;
}

IoError name_left_error(std::string_view name) {
    return IoError::custom(IoKind::other, "an entry named \"" + text::lossy(name) +
                                              "\" is not one name of a folder; it was left in place, since a "
                                              "path made of it would name another place");
}

std::string_view file_name(std::string_view path) {
    const std::size_t pos = path.find_last_of("\\/");
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::optional<std::string> parent(std::string_view path) {
    const std::size_t root = root_length(path);
    std::size_t end = path.size();
    while (end > root && is_sep(path[end - 1])) --end;  // "C:\a\" has the parent "C:\"
    if (end <= root) return std::nullopt;
    const std::size_t sep = path.substr(0, end).find_last_of("\\/");
    if (sep == std::string_view::npos || sep < root) {
        // A child of a drive's root keeps the root's backslash: "C:" alone would name
        // the drive's current folder, not its root.
        if (root == 0) return std::nullopt;
        return std::string(path.substr(0, root));
    }
    std::size_t cut = sep;
    while (cut > root && is_sep(path[cut - 1])) --cut;
    return std::string(path.substr(0, cut));
}

namespace {

// A path with its "\\?\" prefix taken off: "\\?\C:\x" is "C:\x", "\\?\UNC\s\t\x" is
// "\\s\t\x". Other prefixed objects keep the prefix.
std::string without_long_prefix(std::string_view path) {
    if (path.size() >= 8 && path.substr(0, 4) == R"(\\?\)" && text::ascii_iequals(path.substr(4, 3), "UNC") &&
        is_sep(path[7]))
        return R"(\\)" + std::string(path.substr(8));
    if (path.size() >= 6 && path.substr(0, 4) == R"(\\?\)" && is_drive(path, 4)) return std::string(path.substr(4));
    return std::string(path);
}

// The root of `path` followed by its components, with "." dropped and ".." taking the
// component before it away (never the root).
std::string resolve_dots(std::string_view path) {
    const std::size_t root = root_length(path);
    std::string out(path.substr(0, root));
    if (!out.empty() && !is_sep(out.back())) out += '\\';
    std::vector<std::string_view> pieces;
    for (std::string_view rest = path.substr(root); !rest.empty();) {
        const std::size_t cut = rest.find_first_of("\\/");
        const std::string_view piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (!pieces.empty()) pieces.pop_back();
            continue;
        }
        pieces.push_back(piece);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += '\\';
        out += pieces[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> link_name_to_path(std::string_view link, std::string_view name, bool relative) {
    if (!relative) {
        constexpr std::string_view kObjects = R"(\??\)";
        if (!name.starts_with(kObjects)) return name.empty() ? std::nullopt : std::optional<std::string>(name);
        name.remove_prefix(kObjects.size());
        if (name.empty()) return std::nullopt;
        if (name.size() >= 4 && text::ascii_iequals(name.substr(0, 3), "UNC") && is_sep(name[3])) {
            if (name.size() == 4) return std::nullopt;
            return R"(\\)" + std::string(name.substr(4));
        }
        if (is_drive(name, 0)) return std::string(name);
        return R"(\\?\)" + std::string(name);
    }
    if (name.empty()) return std::nullopt;
    const std::string plain = without_long_prefix(link);
    std::string folder = parent(plain).value_or(plain);
    if (is_sep(name.front())) {
        // "\x" names x at the root of the link's own drive, share or volume.
        folder.resize(root_length(folder));
        while (!name.empty() && is_sep(name.front())) name.remove_prefix(1);
    }
    return resolve_dots(join(folder, name));
}

IoResult<std::string> read_file(std::string_view path) {
    auto file = File::open(path, File::Mode::read);
    if (!file) return io_fail(std::move(file.error()));
    std::string data;
    if (auto size = file->size(); size && *size > 0) data.reserve(static_cast<std::size_t>(*size));
    std::vector<std::byte> buf(1 << 16);
    for (;;) {
        auto n = file->read(buf);
        if (!n) return io_fail(std::move(n.error()));
        if (*n == 0) break;
        data.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    return data;
}

File::File(File&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

File::~File() { close(); }

IoResult<> File::write_all(std::span<const std::byte> data) {
    while (!data.empty()) {
        auto n = write(data);
        if (!n) {
            if (n.error().kind == IoKind::interrupted) continue;
            return io_fail(std::move(n.error()));
        }
        if (*n == 0) return io_fail(IoError::custom(IoKind::write_zero, "failed to write whole buffer"));
        data = data.subspan(*n);
    }
    return {};
}

}  // namespace zarvo::os

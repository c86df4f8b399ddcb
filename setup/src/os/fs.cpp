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
    std::size_t at = 0;
    if (p.size() >= 4 && is_sep(p[0]) && is_sep(p[1]) && p[2] == '?' && is_sep(p[3])) {
        at = 4;
        if (p.size() >= 8 && text::ascii_iequals(p.substr(4, 3), "UNC") && is_sep(p[7])) return unc_root(8);
    } else if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        return unc_root(2);
    }
    if (is_drive(p, at)) return p.size() > at + 2 && is_sep(p[at + 2]) ? at + 3 : at + 2;
    return at;
}

std::string join(std::string_view dir, std::string_view name) {
    while (!name.empty() && is_sep(name.front())) name.remove_prefix(1);
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    if (!is_sep(out.back())) out += '\\';
    out += name;
    return out;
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

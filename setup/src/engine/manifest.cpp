/*
 * Turns a Manifest into the install folder's manifest text and reads it back. manifest_json writes
 * every field in a fixed order through PrettyWriter, and write_manifest stores that text.
 * read_manifest reads the file in bounded chunks and passes the bytes to parse_manifest. That
 * function rejects another schema or product before it checks any listed path with
 * safe_relative_path.
 */
#include "engine/manifest.hpp"

#include <array>

#include "engine/context.hpp"
#include "engine/json_text.hpp"
#include "engine/manifest_parse.hpp"
#include "engine/paths.hpp"
#include "os/fs.hpp"

namespace zarvo {
namespace {

// A manifest is a few hundred bytes; anything far larger is not one, and reading it
// whole could exhaust memory.
constexpr std::uint64_t kMaxManifestBytes = 16u << 20;

// Messages carried by the three invalid-data errors that this file raises itself.
constexpr std::string_view kForeignManifest = "чужой манифест";
constexpr std::string_view kPathOutside = "путь вне папки установки";
constexpr std::string_view kTooLarge = "манифест слишком большой";

// Writes objects and arrays one member per line, two spaces per level.
class PrettyWriter {
public:
    std::string take() { return std::move(m_out); }

    // Opening a container raises the level and marks it empty, so its first item gets no comma.
    void begin(char bracket) {
        m_out += bracket;
        ++m_level;
        m_first = true;
    }
    // The level drops before the newline, so the closing bracket lines up with the line that
    // opened it.
    void end(char bracket) {
        --m_level;
        // An empty container stays on its opening line: "[]".
        if (!m_first) newline();
        m_out += bracket;
        m_first = false;
    }
    // Starts an array element or an object member.
    void item() {
        // A nested begin and end leave m_first false, so the item after a nested object still gets
        // its comma.
        if (!m_first) m_out += ',';
        newline();
        m_first = false;
    }
    void key(std::string_view name) {
        item();
        append_json_string(m_out, name);
        m_out += ": ";
    }
    void value(std::string_view s) { append_json_string(m_out, s); }
    void value(std::uint64_t n) { m_out += std::to_string(n); }
    void value(bool b) { m_out += b ? "true" : "false"; }

private:
    void newline() {
        m_out += '\n';
        // Inside the files array, each file object's members sit at level 3, which means six
        // spaces.
        m_out.append(2 * m_level, ' ');
    }
    std::string m_out;
    int m_level = 0;
    bool m_first = true;
};

}  // namespace

Manifest Manifest::create(std::string_view version, std::vector<OwnedFile> files, bool start_menu, bool desktop) {
    Manifest m;
    m.schema = 1;
    m.product = std::string(kProductName);
    m.version = std::string(version);
    m.files = std::move(files);
    m.shortcuts = OwnedShortcuts{start_menu, desktop};
    m.language_created = false;
    return m;
}

std::string manifest_json(const Manifest& m) {
    PrettyWriter w;
    w.begin('{');
    w.key("schema");
    // Widened to uint64_t because a uint32_t argument would be ambiguous between the uint64_t and
    // bool overloads.
    w.value(std::uint64_t{m.schema});
    w.key("product");
    w.value(std::string_view(m.product));
    w.key("version");
    w.value(std::string_view(m.version));
    w.key("files");
    // With no files, end sees no item and writes "files": [] on one line.
    w.begin('[');
    for (const auto& f : m.files) {
        w.item();
        w.begin('{');
        w.key("path");
        w.value(std::string_view(f.path));
        w.key("size");
        w.value(f.size);
        w.key("sha256");
        w.value(std::string_view(f.sha256));
        w.end('}');
    }
    w.end(']');
    w.key("shortcuts");
    w.begin('{');
    w.key("start_menu");
    w.value(m.shortcuts.start_menu);
    w.key("desktop");
    w.value(m.shortcuts.desktop);
    w.end('}');
    w.key("language_created");
    w.value(m.language_created);
    w.end('}');
    return w.take();
}

IoResult<> write_manifest(const Manifest& manifest, std::string_view path) {
    return os::write_file(path, manifest_json(manifest));
}

IoResult<Manifest> parse_manifest(std::string_view bytes) {
    auto parsed = parse_manifest_json(bytes);
    // The parser's own message is kept inside the invalid-data error.
    if (!parsed) return io_fail(IoError::custom(IoKind::invalid_data, std::move(parsed.error())));
    // Ownership is decided before any listed path is looked at.
    if (parsed->schema != 1 || parsed->product != kProductName)
        return io_fail(IoError::custom(IoKind::invalid_data, std::string(kForeignManifest)));
    // One unsafe path rejects the whole manifest, not just that entry.
    for (const auto& f : parsed->files)
        if (!safe_relative_path(f.path)) return io_fail(IoError::custom(IoKind::invalid_data, std::string(kPathOutside)));
    return std::move(*parsed);
}

IoResult<std::optional<Manifest>> read_manifest(std::string_view install_dir) {
    const std::string path = os::join(install_dir, kManifestFileName);
    auto file = os::File::open(path, os::File::Mode::read);
    if (!file) {
        // Only a missing file counts as no install. Every other open failure goes back to the
        // caller as an error.
        if (file.error().kind == IoKind::not_found) return std::optional<Manifest>{};
        return io_fail(file.error());
    }
    if (auto size = file->size(); size && *size > kMaxManifestBytes)
        return io_fail(IoError::custom(IoKind::invalid_data, std::string(kTooLarge)));
    // The size check above is only a hint, skipped when the size query fails. The running total
    // below still enforces the limit as the bytes arrive.
    std::string bytes;
    std::array<std::byte, 16384> buf{};
    for (;;) {
        auto got = file->read(buf);
        if (!got) {
            // An interrupted read is retried. A file that vanishes mid-read is treated as absent,
            // the same as at open.
            if (got.error().kind == IoKind::interrupted) continue;
            if (got.error().kind == IoKind::not_found) return std::optional<Manifest>{};
            return io_fail(got.error());
        }
        // A zero-length read marks the end of the file.
        if (*got == 0) break;
        // The check comes before the append, so the buffer never grows past 16 MiB: once 16 MiB
        // are held, any further nonzero chunk fails.
        if (bytes.size() + *got > kMaxManifestBytes)
            return io_fail(IoError::custom(IoKind::invalid_data, std::string(kTooLarge)));
        bytes.append(reinterpret_cast<const char*>(buf.data()), *got);
    }
    auto manifest = parse_manifest(bytes);
    if (!manifest) return io_fail(manifest.error());
    return std::optional<Manifest>{std::move(*manifest)};
}

}  // namespace zarvo

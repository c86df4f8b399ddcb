// The twin's registry as folder trees under <sim root>/registry: HKCU and HKLM.
//
// A key is a folder named as the key was first spelt, with '%', '/' and a leading '.'
// written as %XX so that every name is a valid folder name that cannot clash with the
// files below. A name whose folder name would pass the 255-byte limit of the host is cut
// and ends with "%~" and a hash; its full spelling is kept in the file ".name" inside.
// Names are looked up ignoring ASCII case, like Windows.
//
// The values of a key are the file ".values" in its folder, absent when it has none:
//     zarvo-registry-values 1
//     <type>\t<name>\t<data as hex>
// one line per value in stored order; the name with '%', tab, CR, LF and other control
// bytes as %XX. The Windows type number and the raw bytes are kept, so every value that
// Windows can hold can be stored. The file is replaced atomically (temporary + rename).
#include "os/posix/registry_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "os/posix/errno_map.hpp"
#include "os/posix/sim.hpp"

namespace zarvo::os::posix {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kValuesFile = ".values";
constexpr std::string_view kNameFile = ".name";
constexpr std::string_view kHeader = "zarvo-registry-values 1";
constexpr std::size_t kMaxFolderName = 255;
constexpr std::size_t kLongNameCut = 180;
constexpr char kHex[] = "0123456789abcdef";

IoError registry_error_of_errno(int err) { return registry_error(win32_code_of_errno(err)); }
IoError registry_error_of(const std::error_code& ec) { return registry_error_of_errno(ec.value()); }
IoError corrupt() { return registry_error(reg_error::baddb); }


void append_escaped(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX sequences back to bytes; absent when a sequence is malformed.
std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_digit(s[i + 1]);
        const int lo = hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return out;
}

std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string folder_name_of(std::string_view key_name) {
    std::string out;
    for (std::size_t i = 0; i < key_name.size(); ++i) {
        const auto c = static_cast<unsigned char>(key_name[i]);
        if (c == '%' || c == '/' || (i == 0 && c == '.')) {
            append_escaped(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    if (out.size() <= kMaxFolderName) return out;
    // Cut at a character boundary that splits neither a UTF-8 sequence nor a %XX.
    std::size_t cut = kLongNameCut;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    if (cut >= 1 && out[cut - 1] == '%') {
        cut -= 1;
    } else if (cut >= 2 && out[cut - 2] == '%') {
        cut -= 2;
    }
    out.resize(cut);
    out += "%~";
    const std::uint64_t h = fnv1a(key_name);
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 0xF];
    return out;
}

bool is_long_form(std::string_view folder_name) { return folder_name.find("%~") != std::string_view::npos; }

IoResult<std::string> read_whole(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_fail(registry_error_of_errno(errno));
    std::string data;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return io_fail(registry_error_of_errno(err));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

// Writes `data` to `file` through a temporary file in the same folder and a rename, so a
// reader sees the old contents or the new, never a part.
IoResult<> write_atomically(const fs::path& file, std::string_view data) {
    static std::atomic<std::uint64_t> counter{0};
    fs::path temp = file;
    temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return io_fail(registry_error_of_errno(errno));
    std::size_t done = 0;
    int err = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), file.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return io_fail(registry_error_of_errno(err));
    }
    return {};
}

IoResult<> unlink_if_present(const fs::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return io_fail(registry_error_of_errno(errno));
    return {};
}

// The key name a folder stands for.
IoResult<std::string> key_name_of(const fs::path& folder) {
    const std::string name = folder.filename().string();
    if (is_long_form(name)) return read_whole(folder / kNameFile);
    auto decoded = unescape(name);
    if (!decoded) return io_fail(corrupt());
    return std::move(*decoded);
}

// Subkey folders: every folder whose name does not start with '.'.
IoResult<std::vector<fs::path>> subkey_folders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with('.')) continue;
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::directory) out.push_back(it->path());
    }
    if (ec) return io_fail(registry_error_of(ec));
    return out;
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// The folder of the subkey `name` of `parent`, absent when there is none.
IoResult<std::optional<fs::path>> find_subkey(const fs::path& parent, std::string_view name) {
    const fs::path exact = parent / folder_name_of(name);
    if (!is_long_form(exact.filename().string()) && is_folder(exact)) return std::optional<fs::path>(exact);
    auto folders = subkey_folders(parent);
    if (!folders) {
        // A missing parent simply has no subkeys.
        if (folders.error().os_code == hresult_from_win32(2) || folders.error().os_code == hresult_from_win32(3))
            return std::optional<fs::path>();
        return io_fail(folders.error());
    }
    for (const fs::path& f : *folders) {
        auto stored = key_name_of(f);
        if (!stored) return io_fail(stored.error());
        if (same_reg_name(*stored, name)) return std::optional<fs::path>(f);
    }
    return std::optional<fs::path>();
}

IoResult<std::optional<fs::path>> find_key(fs::path folder, const KeyPath& key) {
    for (const auto& name : key) {
        auto next = find_subkey(folder, name);
        if (!next || !*next) return next;
        folder = std::move(**next);
    }
    return std::optional<fs::path>(folder);
}

IoResult<fs::path> create_key(fs::path folder, const KeyPath& key) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return io_fail(registry_error_of(ec));
    for (const auto& name : key) {
        auto next = find_subkey(folder, name);
        if (!next) return io_fail(next.error());
        if (*next) {
            folder = std::move(**next);
            continue;
        }
        const fs::path created = folder / folder_name_of(name);
        if (::mkdir(created.c_str(), 0755) != 0 && errno != EEXIST) return io_fail(registry_error_of_errno(errno));
        if (is_long_form(created.filename().string())) {
            if (auto r = write_atomically(created / kNameFile, name); !r) return io_fail(r.error());
        }
        folder = created;
    }
    return folder;
}

std::string format_values(const std::vector<RawRegValue>& values) {
    std::string out(kHeader);
    out += '\n';
    for (const auto& v : values) {
        out += std::to_string(v.type);
        out += '\t';
        for (unsigned char c : v.name) {
            if (c == '%' || c < 0x20 || c == 0x7F) {
                append_escaped(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '\t';
        for (std::uint8_t b : v.data) {
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
        out += '\n';
    }
    return out;
}

std::optional<RawRegValue> parse_value_line(std::string_view line) {
    const std::size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) return std::nullopt;
    const std::size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return std::nullopt;
    RawRegValue v;
    const std::string_view type = line.substr(0, tab1);
    const auto [end, ec] = std::from_chars(type.data(), type.data() + type.size(), v.type);
    if (ec != std::errc() || end != type.data() + type.size() || type.empty()) return std::nullopt;
    auto name = unescape(line.substr(tab1 + 1, tab2 - tab1 - 1));
    if (!name) return std::nullopt;
    v.name = std::move(*name);
    const std::string_view hex = line.substr(tab2 + 1);
    if (hex.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]);
        const int lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        v.data.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return v;
}

IoResult<std::vector<RawRegValue>> parse_values(std::string_view text) {
    std::vector<RawRegValue> out;
    std::size_t pos = text.find('\n');
    if (pos == std::string_view::npos || text.substr(0, pos) != kHeader) return io_fail(corrupt());
    ++pos;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) return io_fail(corrupt());  // a cut last line
        auto v = parse_value_line(text.substr(pos, end - pos));
        if (!v) return io_fail(corrupt());
        out.push_back(std::move(*v));
        pos = end + 1;
    }
    return out;
}

class FileHiveStore final : public HiveStore {
public:
    // `hive`: the hive's folder under <sim root>/registry ("HKCU", "HKLM").
    explicit FileHiveStore(std::string hive) : m_hive(std::move(hive)) {}

    IoResult<bool> key_exists(const KeyPath& key) override {
        auto folder = find_key(hive_root(), key);
        if (!folder) return io_fail(folder.error());
        return folder->has_value();
    }

    IoResult<std::optional<std::vector<RawRegValue>>> load_values(const KeyPath& key) override {
        using Answer = std::optional<std::vector<RawRegValue>>;
        auto folder = find_key(hive_root(), key);
        if (!folder) return io_fail(folder.error());
        if (!*folder) return Answer();
        auto text = read_whole(**folder / kValuesFile);
        if (!text) {
            if (text.error().os_code == hresult_from_win32(2)) return Answer(std::vector<RawRegValue>{});
            return io_fail(text.error());
        }
        auto values = parse_values(*text);
        if (!values) return io_fail(values.error());
        return Answer(std::move(*values));
    }

    IoResult<> store_values(const KeyPath& key, const std::vector<RawRegValue>& values) override {
        auto folder = create_key(hive_root(), key);
        if (!folder) return io_fail(folder.error());
        // A key without values has no values file, so that the tree shows only what is set.
        if (values.empty()) return unlink_if_present(*folder / kValuesFile);
        return write_atomically(*folder / kValuesFile, format_values(values));
    }

    IoResult<std::vector<std::string>> subkey_names(const KeyPath& key) override {
        std::vector<std::string> names;
        auto folder = find_key(hive_root(), key);
        if (!folder) return io_fail(folder.error());
        if (!*folder) return names;
        auto folders = subkey_folders(**folder);
        if (!folders) return io_fail(folders.error());
        for (const fs::path& f : *folders) {
            auto name = key_name_of(f);
            if (!name) return io_fail(name.error());
            names.push_back(std::move(*name));
        }
        return names;
    }

    IoResult<> remove_key(const KeyPath& key) override {
        if (key.empty()) return {};
        auto folder = find_key(hive_root(), key);
        if (!folder) return io_fail(folder.error());
        if (!*folder) return {};
        if (auto r = unlink_if_present(**folder / kValuesFile); !r) return r;
        if (auto r = unlink_if_present(**folder / kNameFile); !r) return r;
        if (::rmdir((*folder)->c_str()) != 0) return io_fail(registry_error_of_errno(errno));
        return {};
    }

private:
    // Follows sim::set_root, like every path of the twin.
    fs::path hive_root() const { return sim::root() / "registry" / m_hive; }

    std::string m_hive;
};

}  // namespace

std::shared_ptr<HiveStore> sim_hive_store() {
    static const std::shared_ptr<HiveStore> store = std::make_shared<FileHiveStore>("HKCU");
    return store;
}

std::shared_ptr<HiveStore> sim_machine_hive_store() {
    static const std::shared_ptr<HiveStore> store = std::make_shared<FileHiveStore>("HKLM");
    return store;
}

}  // namespace zarvo::os::posix

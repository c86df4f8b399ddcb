#pragma once
// The install manifest "zarvo-install.json": what one install placed in its folder, so
// that an update, a reinstall and the uninstall know what belongs to it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/io_error.hpp"

namespace zarvo {

inline constexpr std::string_view kManifestFileName = "zarvo-install.json";

struct OwnedFile {
    std::string path;  // relative to the install folder
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    bool operator==(const OwnedFile&) const = default;
};

struct OwnedShortcuts {
    bool start_menu = false;
    bool desktop = false;
    bool operator==(const OwnedShortcuts&) const = default;
};

struct Manifest {
    std::uint32_t schema = 1;
    std::string product;
    std::string version;
    std::vector<OwnedFile> files;
    OwnedShortcuts shortcuts;
    // The install created the "Language" value, so removing the user's data removes it.
    bool language_created = false;

    // The manifest of a new install: schema 1, this product, `language_created` false
    // (the install decides it afterwards).
    static Manifest create(std::string_view version, std::vector<OwnedFile> files, bool start_menu, bool desktop);
    bool operator==(const Manifest&) const = default;
};

// The file's exact text: two-space indentation, no final newline.
std::string manifest_json(const Manifest& manifest);
// Creates (or truncates) the file at `path` and writes the manifest into it.
IoResult<> write_manifest(const Manifest& manifest, std::string_view path);
// Reads "zarvo-install.json" of an install folder; absent when there is none. A file
// that is not a manifest of this product, lists a path outside the folder, or is far
// larger than any manifest (over 16 MiB) is an error of kind invalid data.
IoResult<std::optional<Manifest>> read_manifest(std::string_view install_dir);
// The checks of `read_manifest` applied to the file's bytes.
IoResult<Manifest> parse_manifest(std::string_view bytes);

}  // namespace zarvo

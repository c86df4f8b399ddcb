/*
 * Supplies the shell's application context and the page it serves. The page files are compiled in
 * as Brotli streams keyed by path; page_asset finds a key by a linear scan and decompresses that
 * file afresh on every call. generate_context fills the product and package fields, parses
 * kVersion with parse_semver (fatal if it fails), attaches the policy and the one capability, and
 * installs page_asset as the asset callback.
 */
#include "app/shell_config.hpp"

#include <brotli/decode.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/context.hpp"
#include "engine/fatal.hpp"
#include "os/window_icon.hpp"

#include "page_assets_decl.inc"

namespace zarvo {
namespace {

struct PageFile {
    std::string_view key;
    const unsigned char* begin;
    const unsigned char* end;
};

// One row per file of the page folder, generated at build time.
const PageFile kPageFiles[] = {
#include "page_assets.inc"
};

// Copied once at static initialization, in table order, so page_asset_keys can return a span over
// storage that lives as long as the program.
const std::array<std::string_view, std::size(kPageFiles)> kPageKeys = [] {
    std::array<std::string_view, std::size(kPageFiles)> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kPageFiles[i].key;
    return keys;
}();

// Lets the unique_ptr free the decoder state on every return path of decompress.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// The whole file of one stream; absent when the stream is damaged or cut short.
std::optional<std::string> decompress(const unsigned char* begin, const unsigned char* end) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = begin;
    std::size_t avail_in = static_cast<std::size_t>(end - begin);
    std::array<std::uint8_t, 16384> buf;
    // Each pass gives the decoder a fresh 16 KiB buffer and appends what it wrote. Since all input
    // is handed over at once, a NEEDS_MORE_INPUT result means the stream is cut short and ends the
    // loop with nothing.
    for (;;) {
        std::uint8_t* next_out = buf.data();
        std::size_t avail_out = buf.size();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
        // Success with input left over means bytes follow the stream, which counts as damaged.
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

bool parse_number(std::string_view text, std::uint64_t& value) {
    // "0" passes but "01" and "" do not. from_chars takes no sign for an unsigned type, fails on
    // overflow, and the end check rejects trailing text such as "3x".
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Dot-separated parts, each non-empty and made only of ASCII letters, digits and '-'; "a..b", ".a"
// and "a." fail.
bool identifiers_valid(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        // When no dot is left, a count of npos takes the rest of the text as the last part.
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty()) return false;
        for (char c : part) {
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::span<const std::string_view> page_asset_keys() { return kPageKeys; }

std::optional<std::string> page_asset(std::string_view key) {
    for (const PageFile& file : kPageFiles) {
        if (file.key == key) return decompress(file.begin, file.end);
    }
    return std::nullopt;
}

std::optional<shell::SemVer> parse_semver(std::string_view text) {
    shell::SemVer v;
    // The '+' part is split off first so a '-' inside build text, as in "1.0.0+b-7", is not read
    // as a pre-release. For "1.2.3-rc.1+b5": build "b5", pre-release "rc.1", core "1.2.3".
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!identifiers_valid(v.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // The first '-' starts the pre-release, so "1.2.3-rc-1" gives the pre-release "rc-1".
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(text.substr(dash + 1));
        if (!identifiers_valid(v.pre_release)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const std::size_t d1 = text.find('.');
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(text.substr(d2 + 1), v.patch)) {
        return std::nullopt;
    }
    return v;
}

shell::Context generate_context() {
    shell::Context ctx;
    ctx.product_name = "Zarvo Setup";
    ctx.main_binary_name = "zarvo-setup";
    ctx.identifier = "app.zarvo.setup";
    ctx.version = std::string(kVersion);
    ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"};

    auto version = parse_semver(kVersion);
    if (!version) fatal("the setup's version is not a semantic version");
    ctx.package = shell::PackageInfo{
        .name = "Zarvo Setup",
        .version = std::move(*version),
        .authors = {},
        .description = "Установщик Zarvo для Windows",
        .crate_name = "zarvo-setup",
    };

    ctx.content_security_policy = std::string(kContentSecurityPolicy);
    ctx.capabilities = {shell::Capability{
        .identifier = "default",
        .window_labels = {std::string(kSetupWindowLabel)},
        .permissions = {std::string(kDragPermission)},
    }};
    // The shell fetches files through this callback on demand, so each fetch pays for one
    // decompression.
    ctx.assets = [](std::string_view key) { return page_asset(key); };
    ctx.script_interface = true;

    // Without a loadable icon the context's default icon is left unset.
    if (auto icon = os::load_default_window_icon()) {
        ctx.default_window_icon = shell::RgbaImage{icon->width, icon->height, std::move(icon->rgba)};
    }
    return ctx;
}

}  // namespace zarvo

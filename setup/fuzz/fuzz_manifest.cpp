// libFuzzer entry for the manifest reader: any bytes must give a manifest or an error,
// never a crash, and every manifest that reads must survive a write and a second read
// unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/manifest.hpp"
#include "engine/manifest_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto parsed = zarvo::parse_manifest_json(bytes);
    // The full checks as well: ownership and the relative paths.
    (void)zarvo::parse_manifest(bytes);
    if (!parsed) return 0;
    auto again = zarvo::parse_manifest_json(zarvo::manifest_json(*parsed));
    if (!again || !(*again == *parsed)) __builtin_trap();
    return 0;
}

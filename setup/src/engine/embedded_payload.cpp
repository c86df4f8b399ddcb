#include "engine/embedded_payload.hpp"

#include <cstdint>

// The stream is linked in as read-only data by the build (an assembler .incbin), and the
// build's packing step generates the digests and size that belong to it.
extern "C" {
extern const unsigned char zarvo_res_payload[];
extern const unsigned char zarvo_res_payload_end[];
extern const char zarvo_payload_stream_sha256[];
extern const char zarvo_payload_data_sha256[];
extern const std::uint64_t zarvo_payload_data_size;
}

namespace zarvo {

PayloadDescriptor embedded_payload() {
    const auto size = static_cast<std::size_t>(zarvo_res_payload_end - zarvo_res_payload);
    return PayloadDescriptor{
        .stream = std::as_bytes(std::span(zarvo_res_payload, size)),
        .stream_sha256 = zarvo_payload_stream_sha256,
        .data_sha256 = zarvo_payload_data_sha256,
        .data_size = zarvo_payload_data_size,
    };
}

InstallSource embedded_install_source(std::string setup_exe) {
    return InstallSource{
        .setup_exe = std::move(setup_exe),
        .version = std::string(kVersion),
        .payload = embedded_payload(),
    };
}

}  // namespace zarvo

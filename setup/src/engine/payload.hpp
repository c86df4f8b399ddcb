#pragma once
// The application that the setup carries inside itself: one Brotli stream that unpacks
// to Zarvo.exe, with the expected digests of the stream and of the unpacked file. The
// stream is verified in place and unpacked chunk by chunk into a writer, so that the
// unpacked file is never held in memory whole.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/context.hpp"
#include "engine/errors.hpp"
#include "os/fs.hpp"
#include "os/io_error.hpp"
#include "os/sha256.hpp"

namespace zarvo {

// Refers to constant data of the setup executable; copied freely, never changed.
struct PayloadDescriptor {
    std::span<const std::byte> stream;  // a standard Brotli stream
    std::string_view stream_sha256;     // 64 lower-case hexadecimal characters
    std::string_view data_sha256;       // of the unpacked file, same form
    std::uint64_t data_size = 0;        // of the unpacked file
};

// What an install places: this setup executable (copied as uninstall.exe), the version
// it installs and the payload (unpacked as Zarvo.exe).
struct InstallSource {
    std::string setup_exe;
    std::string version;
    PayloadDescriptor payload;
};

// The destination of the unpacked bytes.
class Writer {
public:
    virtual ~Writer() = default;
    // Takes every byte of `data`, or fails.
    virtual IoResult<> write_all(std::span<const std::byte> data) = 0;
};

// Writes into an open file that the caller owns (and flushes and closes).
class FileWriter final : public Writer {
public:
    explicit FileWriter(os::File& file) : m_file(file) {}
    // Repeats short and interrupted writes until the whole chunk is written; a write
    // that makes no progress fails rather than spinning.
    IoResult<> write_all(std::span<const std::byte> data) override;

private:
    os::File& m_file;
};

// Accepts every chunk and drops it: verification that writes nothing to disk.
Writer& discard_output();

// Receives the fraction done, from 0 to 1.
using PayloadProgress = std::function<void(float fraction)>;
void ignore_progress(float fraction);

// Hashes the stream in place, 1 MiB at a time, and compares the digest with the
// expected text exactly. Tests the cancel flag before and reports progress after every
// slice. An empty stream or an unpacked size of 0 is corrupt.
std::expected<void, SetupError> verify_payload_stream(const PayloadDescriptor& payload, const CancelFlag& cancel,
                                                      const PayloadProgress& progress);

// Unpacks the stream into `out`, hashing the bytes on their way to the writer. Returns
// the digest text of the unpacked bytes, which has matched `data_sha256`. Tests the
// cancel flag before every read from the decoder and reports progress after every
// chunk written. Bytes after the end of the Brotli stream are not looked at.
std::expected<std::string, SetupError> extract_payload(const PayloadDescriptor& payload, Writer& out,
                                                       const CancelFlag& cancel, const PayloadProgress& progress);

// 64 lower-case hexadecimal digits, two per byte in order.
std::string sha256_hex(const os::Sha256Digest& digest);

// The install's progress: verification fills the first 8 % and extraction the next
// 70 %. Computed in 32-bit floats, the multiplication first.
void verify_progress(const ProgressSink& sink, float fraction);
void extract_progress(const ProgressSink& sink, float fraction);

}  // namespace zarvo

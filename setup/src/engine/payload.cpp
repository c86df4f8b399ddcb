#include "engine/payload.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

namespace zarvo {

namespace {

constexpr std::size_t kVerifySlice = 1024 * 1024;
constexpr std::size_t kInputWindow = 64 * 1024;
constexpr std::size_t kOutputBuffer = 256 * 1024;
constexpr std::string_view kUnpackedName = "Zarvo.exe";

bool cancel_requested(const CancelFlag& cancel) { return cancel.load(std::memory_order_relaxed); }

float fraction_of(std::uint64_t done, std::uint64_t whole) {
    return static_cast<float>(done) / static_cast<float>(whole);
}

// Reads the unpacked bytes of an in-memory Brotli stream, handing the decoder at most
// 64 KiB of the stream per call so that it never looks further ahead than that.
class StreamDecoder {
public:
    explicit StreamDecoder(std::span<const std::byte> stream)
        : m_state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)), m_rest(stream) {
        if (!m_state) throw std::bad_alloc();
    }

    // One read into `buf` (never empty): the count of bytes placed, which is smaller than
    // the buffer whenever the decoder has produced output and needs more input; 0 once
    // the stream's last block is decoded; invalid data for a corrupt stream or one that
    // ends before its last block. Reading from memory is never interrupted.
    IoResult<std::size_t> read(std::span<std::byte> buf) {
        if (m_finished) return 0;
        auto* next_out = reinterpret_cast<std::uint8_t*>(buf.data());
        std::size_t avail_out = buf.size();
        for (;;) {
            if (m_avail_in == 0 && !m_rest.empty()) {
                const std::size_t n = std::min(kInputWindow, m_rest.size());
                m_next_in = reinterpret_cast<const std::uint8_t*>(m_rest.data());
                m_avail_in = n;
                m_rest = m_rest.subspan(n);
            }
            const BrotliDecoderResult result =
                BrotliDecoderDecompressStream(m_state.get(), &m_avail_in, &m_next_in, &avail_out, &next_out, nullptr);
            const std::size_t produced = buf.size() - avail_out;
            switch (result) {
                case BROTLI_DECODER_RESULT_SUCCESS:
                    m_finished = true;
                    return produced;
                case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                    // Only a full buffer makes the decoder ask for more room.
                    if (produced == 0) return invalid("the Brotli decoder made no progress");
                    return produced;
                case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                    if (produced > 0) return produced;
                    if (m_avail_in == 0 && m_rest.empty()) return invalid("the Brotli stream ends before its last block");
                    continue;
                case BROTLI_DECODER_RESULT_ERROR:
                    break;
            }
            return invalid(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(m_state.get())));
        }
    }

private:
    struct Destroy {
        void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
    };

    static std::unexpected<IoError> invalid(std::string text) {
        return io_fail(IoError::custom(IoKind::invalid_data, std::move(text)));
    }

    std::unique_ptr<BrotliDecoderState, Destroy> m_state;
    std::span<const std::byte> m_rest;  // not yet handed to the decoder
    const std::uint8_t* m_next_in = nullptr;
    std::size_t m_avail_in = 0;
    bool m_finished = false;
};

class DiscardWriter final : public Writer {
public:
    IoResult<> write_all(std::span<const std::byte>) override { return {}; }
};

}  // namespace

IoResult<> FileWriter::write_all(std::span<const std::byte> data) {
    while (!data.empty()) {
        auto written = m_file.write(data);
        if (!written) {
            if (written.error().kind == IoKind::interrupted) continue;
            return io_fail(std::move(written.error()));
        }
        if (*written == 0) return io_fail(IoError::custom(IoKind::write_zero, "failed to write whole buffer"));
        data = data.subspan(std::min(*written, data.size()));
    }
    return {};
}

Writer& discard_output() {
    static DiscardWriter writer;
    return writer;
}

void ignore_progress(float) {}

std::expected<void, SetupError> verify_payload_stream(const PayloadDescriptor& payload, const CancelFlag& cancel,
                                                      const PayloadProgress& progress) {
    const std::span<const std::byte> stream = payload.stream;
    if (stream.empty() || payload.data_size == 0) return std::unexpected(SetupError::corrupt_payload());

    os::Sha256 hash;
    std::size_t done = 0;
    while (done < stream.size()) {
        if (cancel_requested(cancel)) return std::unexpected(SetupError::cancelled());
        const std::size_t n = std::min(kVerifySlice, stream.size() - done);
        hash.update(stream.subspan(done, n));
        done += n;
        progress(fraction_of(done, stream.size()));
    }
    if (sha256_hex(hash.finish()) != payload.stream_sha256) return std::unexpected(SetupError::corrupt_payload());
    return {};
}

std::expected<std::string, SetupError> extract_payload(const PayloadDescriptor& payload, Writer& out,
                                                       const CancelFlag& cancel, const PayloadProgress& progress) {
    StreamDecoder decoder(payload.stream);
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kOutputBuffer);
    const std::span<std::byte> buf(buffer.get(), kOutputBuffer);
    os::Sha256 hash;
    std::uint64_t total = 0;

    for (;;) {
        // Tested before every read, the last one included, so that a cancel that comes
        // while the final chunk is being written still counts.
        if (cancel_requested(cancel)) return std::unexpected(SetupError::cancelled());
        auto n = decoder.read(buf);
        if (!n) return std::unexpected(SetupError::corrupt_payload());
        if (*n == 0) break;

        total += *n;
        // More than the expected size is corrupt, and that chunk never reaches the writer.
        if (total > payload.data_size) return std::unexpected(SetupError::corrupt_payload());
        const auto chunk = buf.first(*n);
        hash.update(chunk);
        if (auto written = out.write_all(chunk); !written) {
            return std::unexpected(SetupError::from_io(step::extract, kUnpackedName, written.error()));
        }
        progress(fraction_of(total, payload.data_size));
    }

    std::string digest = sha256_hex(hash.finish());
    if (total != payload.data_size || digest != payload.data_sha256) return std::unexpected(SetupError::corrupt_payload());
    return digest;
}

std::string sha256_hex(const os::Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

void verify_progress(const ProgressSink& sink, float fraction) {
    if (sink) sink(fraction * 0.08f, Stage::verify);
}

void extract_progress(const ProgressSink& sink, float fraction) {
    const float scaled = fraction * 0.7f;
    if (sink) sink(scaled + 0.08f, Stage::extract);
}

}  // namespace zarvo

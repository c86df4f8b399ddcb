// The embedded payload: SHA-256, stream verification, streamed extraction into writers,
// the install's progress adapters, the packed stand-in itself and the --verify-payload
// run of the real setup program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/embedded_payload.hpp"
#include "engine/i18n.hpp"
#include "engine/payload.hpp"
#include "os/fault.hpp"
#include "os/fs.hpp"
#include "os/process.hpp"
#include "os/sha256.hpp"
#include "os/sync.hpp"
#include "support/own_instance.hpp"
#include "support/run_program.hpp"
#include "support/test_machine.hpp"

#ifndef _WIN32
#include <cstdlib>
#include <filesystem>

#include "os/posix/sim.hpp"
#endif

// A small stream and its unpacked bytes, made by the build with the brotli command.
extern "C" {
extern const unsigned char zarvo_res_payload_sample_raw[], zarvo_res_payload_sample_raw_end[];
extern const unsigned char zarvo_res_payload_sample_br[], zarvo_res_payload_sample_br_end[];
}

namespace zarvo {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kOutputBuffer = 256 * 1024;

std::span<const std::byte> bytes_of(const unsigned char* begin, const unsigned char* end) {
    return std::as_bytes(std::span(begin, static_cast<std::size_t>(end - begin)));
}

std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

std::string text_of(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string hex_of(std::span<const std::byte> bytes) { return sha256_hex(os::sha256(bytes)); }

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'a' && c <= 'f' ? char(c - 32) : c; });
    return s;
}

// A payload whose every byte is known, with digests that hold their own storage.
struct Payload {
    std::string stream;
    std::string raw;
    std::string stream_sha256;
    std::string data_sha256;
    std::uint64_t data_size = 0;

    static Payload sample() {
        Payload p;
        p.stream = text_of(bytes_of(zarvo_res_payload_sample_br, zarvo_res_payload_sample_br_end));
        p.raw = text_of(bytes_of(zarvo_res_payload_sample_raw, zarvo_res_payload_sample_raw_end));
        p.stream_sha256 = hex_of(bytes_of(p.stream));
        p.data_sha256 = hex_of(bytes_of(p.raw));
        p.data_size = p.raw.size();
        return p;
    }
    PayloadDescriptor descriptor() const {
        return PayloadDescriptor{bytes_of(stream), stream_sha256, data_sha256, data_size};
    }
};

// Records every progress report.
struct Progress {
    std::vector<float> calls;
    std::function<void(std::size_t)> on_call;  // given the number of calls so far

    PayloadProgress fn() {
        return [this](float f) {
            calls.push_back(f);
            if (on_call) on_call(calls.size());
        };
    }
};

// Keeps what it is given; can fail with an OS code once a byte count would be passed,
// and can run a hook after each chunk it takes.
class RecordingWriter final : public Writer {
public:
    std::string bytes;
    std::vector<std::size_t> chunks;
    std::optional<std::int32_t> fail_code;
    std::uint64_t fail_beyond = 0;
    std::function<void()> after_chunk;

    IoResult<> write_all(std::span<const std::byte> data) override {
        if (fail_code && bytes.size() + data.size() > fail_beyond) return io_fail(IoError::from_os(*fail_code));
        bytes += text_of(data);
        chunks.push_back(data.size());
        if (after_chunk) after_chunk();
        return {};
    }
};

TEST(Sha256, KnownDigestsOneShotAndInPieces) {
    const struct {
        std::string input;
        std::string hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(os::sha256(bytes_of(c.input))), c.hex) << c.input.size();
        // Uneven pieces, some crossing the 64-byte block boundary, some empty; the
        // object starts afresh after finish.
        os::Sha256 hash;
        hash.update("garbage before a reset");
        (void)hash.finish();
        for (std::size_t at = 0, step = 0; at < c.input.size(); at += step) {
            step = std::min(c.input.size() - at, std::size_t{1} + (at * 7 + 13) % 200'003);
            hash.update(std::string_view(c.input).substr(at, step));
            hash.update(std::string_view());
        }
        EXPECT_EQ(sha256_hex(hash.finish()), c.hex) << c.input.size();
    }
}

TEST(Sha256, HexIsLowerCaseTwoDigitsPerByte) {
    os::Sha256Digest d{};
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 8 + 10);
    EXPECT_EQ(sha256_hex(d), "0a121a222a323a424a525a626a727a828a929aa2aab2bac2cad2dae2eaf2fa02");
}

TEST(VerifyPayload, ReportsOneProgressPerMebibyteEndingAtExactlyOne) {
    const struct {
        std::size_t size;
        std::size_t calls;
    } cases[] = {{1, 1}, {kMiB, 1}, {kMiB + 1, 2}, {9'152'864, 9}, {9 * kMiB, 9}};
    for (const auto& c : cases) {
        std::string stream(c.size, '\0');
        for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>(i * 131 + i / 4093);
        const std::string digest = hex_of(bytes_of(stream));
        const PayloadDescriptor payload{bytes_of(stream), digest, digest, 1};
        Progress progress;
        const CancelFlag cancel{false};
        EXPECT_TRUE(verify_payload_stream(payload, cancel, progress.fn())) << c.size;
        if (progress.calls.size() != c.calls) {
            ADD_FAILURE() << c.size << ": " << progress.calls.size() << " reports, want " << c.calls;
            continue;
        }
        EXPECT_TRUE(std::is_sorted(progress.calls.begin(), progress.calls.end())) << c.size;
        EXPECT_GT(progress.calls.front(), 0.0f) << c.size;
        EXPECT_EQ(progress.calls.back(), 1.0f) << c.size;
    }
}

TEST(VerifyPayload, RefusesAnythingButTheExactStream) {
    const Payload sample = Payload::sample();
    std::string changed = sample.stream;
    changed[changed.size() / 2] ^= 0x01;
    const std::string upper_digest = upper(sample.stream_sha256);
    ASSERT_NE(upper_digest, sample.stream_sha256);

    const struct {
        const char* what;
        PayloadDescriptor payload;
        bool reaches_the_end;  // hashes the whole stream before refusing it
    } cases[] = {
        {"empty stream", {{}, sample.stream_sha256, sample.data_sha256, sample.data_size}, false},
        {"size 0", {bytes_of(sample.stream), sample.stream_sha256, sample.data_sha256, 0}, false},
        {"one byte changed", {bytes_of(changed), sample.stream_sha256, sample.data_sha256, sample.data_size}, true},
        {"upper-case digest", {bytes_of(sample.stream), upper_digest, sample.data_sha256, sample.data_size}, true},
        {"digest of another stream", {bytes_of(sample.stream), sample.data_sha256, sample.data_sha256, sample.data_size}, true},
    };
    for (const auto& c : cases) {
        Progress progress;
        const CancelFlag cancel{false};
        const auto result = verify_payload_stream(c.payload, cancel, progress.fn());
        if (result) {
            ADD_FAILURE() << c.what << ": accepted";
            continue;
        }
        EXPECT_EQ(result.error(), SetupError::corrupt_payload()) << c.what;
        if (c.reaches_the_end) {
            if (progress.calls.empty()) {
                ADD_FAILURE() << c.what << ": no report";
                continue;
            }
            EXPECT_EQ(progress.calls.back(), 1.0f) << c.what;
        } else {
            EXPECT_TRUE(progress.calls.empty()) << c.what;
        }
    }
    // The same descriptor with the right digest passes, so the cases above fail for
    // their one difference only.
    const CancelFlag cancel{false};
    EXPECT_TRUE(verify_payload_stream(sample.descriptor(), cancel, ignore_progress));
}

TEST(ExtractPayload, WritesEveryByteInBoundedChunksAndReturnsTheDigest) {
    const Payload sample = Payload::sample();
    RecordingWriter out;
    Progress progress;
    const CancelFlag cancel{false};
    const auto digest = extract_payload(sample.descriptor(), out, cancel, progress.fn());
    ASSERT_TRUE(digest) << digest.error().to_json();
    EXPECT_EQ(*digest, sample.data_sha256);
    EXPECT_TRUE(out.bytes == sample.raw) << "the unpacked bytes differ from the packed ones";
    ASSERT_GT(out.chunks.size(), 4u);
    for (const std::size_t n : out.chunks) EXPECT_TRUE(n > 0 && n <= kOutputBuffer) << n;
    // One report per chunk, rising to exactly 1.
    ASSERT_EQ(progress.calls.size(), out.chunks.size());
    EXPECT_TRUE(std::is_sorted(progress.calls.begin(), progress.calls.end()));
    EXPECT_EQ(progress.calls.back(), 1.0f);
}

TEST(ExtractPayload, StopsAtTheEndOfTheBrotliStream) {
    // Whatever follows the stream's last block is never decoded.
    Payload sample = Payload::sample();
    sample.stream += "trailing bytes that are no Brotli data";
    RecordingWriter out;
    const CancelFlag cancel{false};
    const auto digest = extract_payload(sample.descriptor(), out, cancel, ignore_progress);
    ASSERT_TRUE(digest) << digest.error().to_json();
    EXPECT_EQ(out.bytes.size(), sample.raw.size());
}

TEST(ExtractPayload, CorruptStreamsAndWrongExpectations) {
    const Payload good = Payload::sample();
    const struct {
        const char* what;
        std::function<void(Payload&)> change;
    } cases[] = {
        {"stream cut short", [](Payload& p) { p.stream.resize(p.stream.size() - 16); }},
        {"stream cut to its header", [](Payload& p) { p.stream.resize(1); }},
        {"empty stream", [](Payload& p) { p.stream.clear(); }},
        {"garbage in the middle",
         [](Payload& p) { std::fill_n(p.stream.begin() + p.stream.size() / 2, 64, static_cast<char>(0xA5)); }},
        {"upper-case data digest", [](Payload& p) { p.data_sha256 = upper(p.data_sha256); }},
        {"digest of other data", [](Payload& p) { p.data_sha256 = p.stream_sha256; }},
    };
    for (const auto& c : cases) {
        Payload p = good;
        c.change(p);
        RecordingWriter out;
        const CancelFlag cancel{false};
        const auto result = extract_payload(p.descriptor(), out, cancel, ignore_progress);
        if (result) {
            ADD_FAILURE() << c.what << ": extracted";
            continue;
        }
        EXPECT_EQ(result.error(), SetupError::corrupt_payload()) << c.what;
        EXPECT_LE(out.bytes.size(), p.data_size) << c.what;
    }
}

TEST(ExtractPayload, OutputOfAnotherSizeIsCorrupt) {
    const Payload good = Payload::sample();
    {
        // One byte more than expected: the chunk that passes the size never reaches the
        // writer, and every byte before it is the expected one.
        Payload p = good;
        p.data_size = good.raw.size() - 1;
        RecordingWriter out;
        const CancelFlag cancel{false};
        const auto result = extract_payload(p.descriptor(), out, cancel, ignore_progress);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), SetupError::corrupt_payload());
        EXPECT_LE(out.bytes.size(), p.data_size);
        EXPECT_GT(out.bytes.size(), p.data_size - kOutputBuffer);
        EXPECT_EQ(out.bytes, good.raw.substr(0, out.bytes.size()));
    }
    {
        // One byte less: refused only after the whole output has been written.
        Payload p = good;
        p.data_size = good.raw.size() + 1;
        RecordingWriter out;
        const CancelFlag cancel{false};
        const auto result = extract_payload(p.descriptor(), out, cancel, ignore_progress);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), SetupError::corrupt_payload());
        EXPECT_TRUE(out.bytes == good.raw);
    }
}

TEST(ExtractPayload, WriterFailuresBecomeErrorsOfTheExtractStep) {
    const Payload sample = Payload::sample();
    const struct {
        std::int32_t code;
        SetupError expected;
    } cases[] = {
        {win32_error::disk_full, SetupError::not_enough_disk(0, 0)},
        {win32_error::handle_disk_full, SetupError::not_enough_disk(0, 0)},
        {win32_error::sharing_violation, SetupError::file_locked("Zarvo.exe")},
        {win32_error::access_denied, SetupError::no_write_access("Zarvo.exe")},
        {win32_error::path_not_found,
         SetupError::io("extract", "Zarvo.exe: " + IoError::from_os(win32_error::path_not_found).text)},
    };
    for (const auto& c : cases) {
        RecordingWriter out;
        out.fail_code = c.code;
        out.fail_beyond = sample.raw.size() / 2;  // fails in the middle of the output
        Progress progress;
        const CancelFlag cancel{false};
        const auto result = extract_payload(sample.descriptor(), out, cancel, progress.fn());
        if (result) {
            ADD_FAILURE() << c.code << ": extracted";
            continue;
        }
        EXPECT_EQ(result.error(), c.expected) << c.code << " " << result.error().to_json();
        EXPECT_EQ(progress.calls.size(), out.chunks.size()) << c.code;
        EXPECT_FALSE(out.chunks.empty()) << c.code;
    }
}

// Which operation a cancel test runs.
enum class Op { verify, extract };

TEST(PayloadCancel, TakesEffectBeforeTheNextChunk) {
    const Payload sample = Payload::sample();
    // A stream of several slices for verification (its digest need not match: a cancel
    // comes first).
    const std::string big(3 * kMiB + 5, 'z');
    const PayloadDescriptor big_payload{bytes_of(big), "", "", 1};

    const struct {
        Op op;
        std::size_t cancel_after;  // progress calls before the flag is set; 0: set from the start
    } cases[] = {{Op::verify, 0}, {Op::verify, 1}, {Op::verify, 3}, {Op::extract, 0}, {Op::extract, 1}, {Op::extract, 3}};
    for (const auto& c : cases) {
        CancelFlag cancel{c.cancel_after == 0};
        Progress progress;
        progress.on_call = [&](std::size_t n) {
            if (n == c.cancel_after) cancel.store(true);
        };
        RecordingWriter out;
        std::optional<SetupError> error;
        if (c.op == Op::verify) {
            if (auto r = verify_payload_stream(big_payload, cancel, progress.fn()); !r) error = r.error();
        } else {
            if (auto r = extract_payload(sample.descriptor(), out, cancel, progress.fn()); !r) error = r.error();
        }
        const std::string what = (c.op == Op::verify ? "verify after " : "extract after ") + std::to_string(c.cancel_after);
        EXPECT_EQ(error, SetupError::cancelled()) << what;
        EXPECT_EQ(progress.calls.size(), c.cancel_after) << what;
        EXPECT_EQ(out.chunks.size(), c.op == Op::extract ? c.cancel_after : 0) << what;
    }
}

TEST(PayloadCancel, ACancelDuringTheLastChunkStillCounts) {
    const Payload sample = Payload::sample();
    CancelFlag cancel{false};
    RecordingWriter out;
    out.after_chunk = [&] {
        if (out.bytes.size() == sample.raw.size()) cancel.store(true);
    };
    const auto result = extract_payload(sample.descriptor(), out, cancel, ignore_progress);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SetupError::cancelled());
    EXPECT_TRUE(out.bytes == sample.raw);
}

TEST(PayloadProgress, InstallShares) {
    std::vector<std::pair<float, Stage>> seen;
    const ProgressSink sink = [&](float overall, Stage stage) { seen.emplace_back(overall, stage); };
    verify_progress(sink, 0.0f);
    verify_progress(sink, 0.5f);
    verify_progress(sink, 1.0f);
    extract_progress(sink, 0.0f);
    extract_progress(sink, 0.5f);
    extract_progress(sink, 1.0f);
    const std::pair<float, Stage> expected[] = {{0.0f, Stage::verify},   {0.04f, Stage::verify},
                                                {0.08f, Stage::verify},  {0.08f, Stage::extract},
                                                {0.43f, Stage::extract}, {0.78f, Stage::extract}};
    ASSERT_EQ(seen.size(), std::size(expected));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_FLOAT_EQ(seen[i].first, expected[i].first) << i;
        EXPECT_EQ(seen[i].second, expected[i].second) << i;
    }
    // The ends meet exactly: verification hands over to extraction at the same value.
    EXPECT_EQ(seen[2].first, seen[3].first);
}

// --- The packed stand-in -------------------------------------------------------------

class EmbeddedPayload : public test::TestMachine {};

TEST_F(EmbeddedPayload, IsAnIntactStreamOfNineSlicesWithASixteenMebibyteWindow) {
    const PayloadDescriptor payload = embedded_payload();
    EXPECT_EQ(payload.data_size, 32'462'848u);
    ASSERT_FALSE(payload.stream.empty());
    // Bit 0 set and the next three bits 7: a window of 17 + 7 = 24 bits.
    EXPECT_EQ(static_cast<unsigned>(payload.stream[0]) & 0x0F, 0x0Fu);
    EXPECT_EQ(payload.stream_sha256, hex_of(payload.stream));

    Progress progress;
    const CancelFlag cancel{false};
    EXPECT_TRUE(verify_payload_stream(payload, cancel, progress.fn()));
    ASSERT_EQ(progress.calls.size(), 9u);
    EXPECT_EQ(progress.calls.back(), 1.0f);

    const InstallSource source = embedded_install_source("C:\\setup.exe");
    EXPECT_EQ(source.version, "1.0.1");
    EXPECT_EQ(source.payload.stream.data(), payload.stream.data());
}

// The unpacked payload is the stand-in application with filler after it: written to
// disk through the file writer, it still runs, owns its quit event and ends when that is
// set.
TEST_F(EmbeddedPayload, UnpacksToAProgramThatRunsAndQuitsOnRequest) {
    const PayloadDescriptor payload = embedded_payload();
    const std::string exe = os::join(dir("Программы\\Zarvo"), "Zarvo.exe");
    {
        auto file = os::File::open(exe, os::File::Mode::create_new);
        ASSERT_TRUE(file) << file.error().text;
        FileWriter writer(*file);
        const CancelFlag cancel{false};
        const auto digest = extract_payload(payload, writer, cancel, ignore_progress);
        ASSERT_TRUE(digest) << digest.error().to_json();
        EXPECT_EQ(*digest, payload.data_sha256);
        ASSERT_TRUE(file->flush());
    }
    ASSERT_EQ(os::file_info(exe, true).value_or(os::FileInfo{}).size, payload.data_size);
    EXPECT_EQ(hex_of(bytes_of(os::read_file(exe).value_or(""))), payload.data_sha256);

#ifndef _WIN32
    // Windows has no execute permission to grant; the twin's host does.
    const std::filesystem::path host = os::sim::to_host(exe).value();
    std::filesystem::permissions(host, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    // The program finds the simulated machine, and so its event's home, as the setup does.
    ::setenv("ZARVO_SIM_ROOT", os::sim::root().c_str(), 1);
#endif
    auto process = os::start_process(exe, {});
    ASSERT_TRUE(process) << process.error().text;
    const std::string event = "Local\\ZarvoQuitRequest-" + std::to_string(process->pid());

    bool signalled = false;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        if ((signalled = os::signal_named_event(event))) break;
        if (process->wait_for(0ms)) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(signalled) << "the unpacked program never created " << event;
    const bool quit = signalled && process->wait_for(20s);
    if (!quit) process->kill();
    EXPECT_TRUE(quit) << "the unpacked program did not end when its quit event was set";
    // Having quit, it no longer owns the event.
    EXPECT_FALSE(os::signal_named_event(event));
}

class FileWriterTest : public test::TestMachine {};

TEST_F(FileWriterTest, WritesTheUnpackedFile) {
    const Payload sample = Payload::sample();
    const std::string path = os::join(dir("Установка"), "Zarvo.exe");
    auto file = os::File::open(path, os::File::Mode::create_new);
    ASSERT_TRUE(file) << file.error().text;
    FileWriter writer(*file);
    const CancelFlag cancel{false};
    ASSERT_TRUE(extract_payload(sample.descriptor(), writer, cancel, ignore_progress));
    file->close();
    EXPECT_TRUE(read_file(path) == sample.raw);
}

// The twin can make a write of the file service fail; the Windows build cannot.
TEST_F(FileWriterTest, RepeatsInterruptedWritesAndReportsAFullDisk) {
    if (!os::fault::available()) GTEST_SKIP() << "no fault injection in this build";
    const Payload sample = Payload::sample();
    const struct {
        std::int32_t code;
        std::optional<SetupError> expected;  // none: the write is repeated and all is well
    } cases[] = {
        {10004 /* WSAEINTR, an interrupted call */, std::nullopt},
        {win32_error::disk_full, SetupError::not_enough_disk(0, 0)},
    };
    for (const auto& c : cases) {
        const std::string path = os::join(dir("fault-" + std::to_string(c.code)), "Zarvo.exe");
        auto file = os::File::open(path, os::File::Mode::create_new);
        if (!file) {
            ADD_FAILURE() << c.code << ": " << file.error().text;
            continue;
        }
        FileWriter writer(*file);
        const CancelFlag cancel{false};
        os::fault::arm(3, c.code);
        const auto result = extract_payload(sample.descriptor(), writer, cancel, ignore_progress);
        os::fault::disarm();
        file->close();
        if (c.expected) {
            if (result) {
                ADD_FAILURE() << c.code << ": extracted";
                continue;
            }
            EXPECT_EQ(result.error(), *c.expected) << c.code;
        } else {
            if (!result) {
                ADD_FAILURE() << c.code << " " << result.error().to_json();
                continue;
            }
            EXPECT_TRUE(read_file(path) == sample.raw) << c.code;
        }
    }
}

// --- The --verify-payload run of the real program ---------------------------------------

class VerifyPayloadRun : public test::TestMachine {
protected:
    // The setup program of this build as a Windows path (the host's root is drive Z:).
    static std::string built_setup() {
        std::string path = std::string("Z:") + ZARVO_SETUP_EXE_PATH;
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }

    // Runs a program of this machine with English texts where the language can be chosen,
    // and with this test's own single-instance lock.
    test::ProgramResult run(const std::string& exe, const std::vector<std::string>& args) {
        const test::OwnInstance own;
        std::vector<test::EnvChange> env = {own.env()};
#ifndef _WIN32
        env.push_back({"ZARVO_SIM_ROOT", os::sim::root().string()});
        env.push_back({"ZARVO_UI_LANGUAGE", "0x0409"});
#endif
        return test::run_program(test::runnable(exe), args, env);
    }

    // The language of the program's lines: English on the twin (chosen above), the
    // prefix's display language under Wine.
    static std::string language() {
#ifdef _WIN32
        return std::string(display_language());
#else
        return "en";
#endif
    }
};

TEST_F(VerifyPayloadRun, IntactAndDamagedCopies) {
    const std::string original = os::read_file(built_setup()).value_or("");
    const PayloadDescriptor payload = embedded_payload();
    const std::string stream = text_of(payload.stream);
    // The program holds the same stream as this test: find it by its first 64 bytes.
    const std::size_t at = original.find(stream.substr(0, 64));
    ASSERT_NE(at, std::string::npos) << "the stream is not in " << built_setup();
    ASSERT_EQ(original.compare(at, stream.size(), stream), 0);

    const std::string folder = dir("Проверка установщика");
    std::string damaged = original;
    damaged[at + stream.size() / 2] ^= 0x10;
    const std::string ok_copy = os::join(folder, "zarvo-setup.exe");
    const std::string bad_copy = os::join(folder, "zarvo-setup (damaged).exe");
    write_file(ok_copy, original);
    write_file(bad_copy, damaged);

    const std::string lang = language();
    const struct {
        std::string exe;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {ok_copy, 0, tr(lang, "silent.payloadOk") + "\n", ""},
        {bad_copy, 6, "", tr(lang, "error.corruptPayload") + "\n"},
    };
    for (const auto& c : cases) {
        const test::ProgramResult r = run(c.exe, {"--verify-payload"});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.exe << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.exe;
        EXPECT_EQ(r.err, c.err) << c.exe;
    }
}

#ifndef _WIN32
// Under Wine every test program shares the prefix's named objects, so holding the setup's
// lock there would disturb other tests; each twin test has a machine of its own.
TEST_F(VerifyPayloadRun, RunsWhileAnotherSetupHoldsTheLock) {
    ASSERT_TRUE(os::acquire_named_mutex("Local\\ZarvoSetupRunning"));
    const std::string copy = os::join(dir("locked"), "zarvo-setup.exe");
    write_file(copy, os::read_file(built_setup()).value_or(""));
    const test::ProgramResult r = run(copy, {"--verify-payload"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "The embedded program is intact.\n");
}
#endif

}  // namespace
}  // namespace zarvo

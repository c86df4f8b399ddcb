// The twin's simulated network, signatures and message-box handler.
#include "os/posix/sim_services.hpp"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>
#include <system_error>

#include "os/posix/sim.hpp"
#include "os/sha256.hpp"

namespace zarvo::os::sim {
namespace {

namespace fs = std::filesystem;

// If the file cannot be opened, found is set to false and an empty string is returned, so callers
// must check found to tell a missing file from an empty one.
std::string read_all(const fs::path& file, bool& found) {
    std::ifstream in(file, std::ios::binary);
    found = static_cast<bool>(in);
    std::ostringstream ss;
    if (found) ss << in.rdbuf();
    return ss.str();
}

// Creates missing parent folders and truncates the file; errors from the folder creation and the
// write are not reported.
void write_all(const fs::path& file, std::string_view data) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

// The trust file is named by the 64 hex digits of the SHA-256 of the content, so a signature
// belongs to those exact bytes and to no others.
fs::path trust_file_of(std::string_view content) {
    return root() / "trust" / hex_of(sha256(std::as_bytes(std::span(content.data(), content.size()))));
}

// One mutex guards both callbacks.
struct Hooks {
    std::mutex mutex;
    std::function<void(std::string_view)> before_start;
    DialogHandler dialog;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

}  // namespace

fs::path network_file(std::string_view url) {
    std::string name;
    for (char c : url) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += plain ? c : '_';
    }
    return root() / "network" / name;
}

void network_serve(std::string_view url, std::string_view body, std::int32_t hresult) {
    const fs::path file = network_file(url);
    write_all(file, body);
    char buf[16];
    // The HRESULT is printed as eight hex digits of its unsigned bits, so -1 is written as
    // "ffffffff". Eight digits plus a newline and the terminator fit in 16 bytes.
    std::snprintf(buf, sizeof buf, "%08x\n", static_cast<std::uint32_t>(hresult));
    write_all(fs::path(file.native() + ".result"), buf);
}

void trust_file(std::string_view content, const Signature& signature) {
    std::string text;
    char buf[16];
    // The status is written in hex and read back in base 16 by signature_of.
    std::snprintf(buf, sizeof buf, "%08x", signature.status);
    text += "status " + std::string(buf) + "\n";
    text += "missing " + std::to_string(static_cast<int>(signature.missing)) + "\n";
    text += "root " + std::string(signature.microsoft_root ? "microsoft" : "other") + "\n";
    text += "signer " + signature.signer + "\n";
    write_all(trust_file_of(content), text);
}

Signature signature_of(std::string_view content) {
    bool found = false;
    const std::string text = read_all(trust_file_of(content), found);
    Signature sig;
    // Content that has no trust file counts as unsigned, and the other fields keep their defaults.
    if (!found) {
        sig.status = kTrustNoSignature;
        return sig;
    }
    std::istringstream lines(text);
    // Each line is split at its first space. Lines without a space and unknown keys are skipped.
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "status") {
            // If the value does not parse, from_chars leaves sig.status unchanged.
            std::from_chars(value.data(), value.data() + value.size(), sig.status, 16);
        } else if (key == "missing") {
            int missing = 0;
            std::from_chars(value.data(), value.data() + value.size(), missing);
            sig.missing = static_cast<Signature::Missing>(missing);
        } else if (key == "root") {
            sig.microsoft_root = value == "microsoft";
        } else if (key == "signer") {
            sig.signer = value;  // the rest of the line: a name may hold spaces
        }
    }
    return sig;
}

void set_before_start_hook(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(hooks().mutex);
    hooks().before_start = std::move(hook);
}

// The hook is copied under the lock and called outside it. A hook can therefore replace itself
// through set_before_start_hook without deadlocking on the non-recursive mutex.
void run_before_start_hook(std::string_view path) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(hooks().mutex);
        hook = hooks().before_start;
    }
    if (hook) hook(path);
}

void set_dialog_handler(DialogHandler handler) {
    std::lock_guard lock(hooks().mutex);
    hooks().dialog = std::move(handler);
}

// Used by the twin's message box (os/posix/dialog.cpp).
DialogHandler current_dialog_handler() {
    // Returns a copy, so the caller can use the handler after the lock is released.
    std::lock_guard lock(hooks().mutex);
    return hooks().dialog;
}

}  // namespace zarvo::os::sim

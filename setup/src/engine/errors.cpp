#include "engine/errors.hpp"

#include <array>

#include "os/text.hpp"

namespace zarvo {
namespace {

// Tags and exit codes in the order of SetupError::Code.
constexpr std::array<std::string_view, 11> kTags = {
    "invalidPath", "installedElsewhere", "zarvoRunning", "noWriteAccess", "notEnoughDisk", "corruptPayload",
    "cancelled",   "fileLocked",         "notInstalled", "alreadyRunning", "io",
};
constexpr std::array<int, 11> kExitCodes = {7, 7, 3, 4, 5, 6, 9, 3, 10, 8, 1};

// WSAEACCES: a socket call refused for lack of rights; classified like a file access.
constexpr std::int32_t kWsaAccessDenied = 10013;

void append_member(std::string& out, std::string_view name) {
    out.push_back(',');
    append_json_string(out, name);
    out.push_back(':');
}

// Writes the payload members that follow "code", in their declared order.
struct PayloadWriter {
    std::string& out;

    void text(std::string_view name, std::string_view value) const {
        append_member(out, name);
        append_json_string(out, value);
    }
    void number(std::string_view name, std::uint64_t value) const {
        append_member(out, name);
        out += std::to_string(value);
    }

    void operator()(const SetupError::InvalidPath& e) const { text("problem", path_problem_name(e.problem)); }
    void operator()(const SetupError::InstalledElsewhere& e) const { text("path", e.path); }
    void operator()(const SetupError::ZarvoRunning& e) const {
        append_member(out, "pids");
        out.push_back('[');
        for (std::size_t i = 0; i < e.pids.size(); ++i) {
            if (i) out.push_back(',');
            out += std::to_string(e.pids[i]);
        }
        out.push_back(']');
    }
    void operator()(const SetupError::NoWriteAccess& e) const { text("path", e.path); }
    void operator()(const SetupError::NotEnoughDisk& e) const {
        number("need", e.need);
        number("free", e.free);
    }
    void operator()(const SetupError::FileLocked& e) const { text("path", e.path); }
    void operator()(const SetupError::Io& e) const {
        text("step", e.step);
        text("detail", e.detail);
    }
    void operator()(const SetupError::CorruptPayload&) const {}
    void operator()(const SetupError::Cancelled&) const {}
    void operator()(const SetupError::NotInstalled&) const {}
    void operator()(const SetupError::AlreadyRunning&) const {}
};

}  // namespace

SetupError SetupError::invalid_path(PathProblem problem) { return SetupError{InvalidPath{problem}}; }
SetupError SetupError::installed_elsewhere(std::string_view path) { return SetupError{InstalledElsewhere{text::lossy(path)}}; }
SetupError SetupError::zarvo_running(std::vector<std::uint32_t> pids) { return SetupError{ZarvoRunning{std::move(pids)}}; }
SetupError SetupError::no_write_access(std::string_view path) { return SetupError{NoWriteAccess{text::lossy(path)}}; }
SetupError SetupError::not_enough_disk(std::uint64_t need, std::uint64_t free) { return SetupError{NotEnoughDisk{need, free}}; }
SetupError SetupError::corrupt_payload() { return SetupError{CorruptPayload{}}; }
SetupError SetupError::cancelled() { return SetupError{Cancelled{}}; }
SetupError SetupError::file_locked(std::string_view path) { return SetupError{FileLocked{text::lossy(path)}}; }
SetupError SetupError::not_installed() { return SetupError{NotInstalled{}}; }
SetupError SetupError::already_running() { return SetupError{AlreadyRunning{}}; }
SetupError SetupError::io(std::string_view step, std::string_view detail) {
    return SetupError{Io{text::lossy(step), text::lossy(detail)}};
}

SetupError SetupError::from_io(std::string_view step, std::string_view path, const IoError& error) {
    const std::optional<std::int32_t> code = error.os_code;
    if (code == win32_error::sharing_violation || code == win32_error::lock_violation) return file_locked(path);
    if (code == win32_error::handle_disk_full || code == win32_error::disk_full) return not_enough_disk(0, 0);
    if (error.kind == IoKind::permission_denied || code == win32_error::access_denied || code == kWsaAccessDenied) {
        return no_write_access(path);
    }
    std::string detail = text::lossy(path);
    detail += ": ";
    detail += text::lossy(error.text);
    return SetupError{Io{text::lossy(step), std::move(detail)}};
}

std::string_view SetupError::tag() const { return kTags[m_payload.index()]; }

std::string SetupError::key() const {
    if (const auto* disk = std::get_if<NotEnoughDisk>(&m_payload); disk && disk->need == 0) return "error.diskFull";
    return "error." + std::string{tag()};
}

int SetupError::exit_code() const { return kExitCodes[m_payload.index()]; }

std::string SetupError::to_json() const {
    std::string out = "{\"code\":";
    append_json_string(out, tag());
    std::visit(PayloadWriter{out}, m_payload);
    out.push_back('}');
    return out;
}

void append_json_string(std::string& out, std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string valid = text::lossy(raw);
    out.push_back('"');
    for (char c : valid) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace zarvo

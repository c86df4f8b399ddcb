/*
 * Builds each SetupError by wrapping a payload in the variant, passing every text through
 * text::lossy first. tag, key and exit_code look up parallel tables by the variant's alternative
 * index, so those tables must stay in the order of Code and Payload. from_io turns a low-level
 * IoError into the most specific code it can. to_json writes "code" and then visits the payload
 * with PayloadWriter to append that code's members.
 */
#include "engine/errors.hpp"

#include <array>

#include "engine/json_text.hpp"
#include "os/text.hpp"

namespace zarvo {
namespace {

// Tags and exit codes in the order of SetupError::Code. The README's table of exit codes
// names each tag in the row of its code; test_errors holds the two together.
constexpr std::array<std::string_view, 11> kTags = {
    "invalidPath", "installedElsewhere", "zarvoRunning", "noWriteAccess", "notEnoughDisk", "corruptPayload",
    "cancelled",   "fileLocked",         "notInstalled", "alreadyRunning", "io",
};
// Looked up by variant index. For example, FileLocked (index 7) gives 3, the same as zarvoRunning,
// and Io (index 10) gives 1. invalidPath and installedElsewhere share 7.
constexpr std::array<int, 11> kExitCodes = {7, 7, 3, 4, 5, 6, 9, 3, 10, 8, 1};

// WSAEACCES: a socket call refused for lack of rights; classified like a file access.
constexpr std::int32_t kWsaAccessDenied = 10013;

// Adds the payload members that follow "code", in their declared order.
struct PayloadWriter {
    // The object that to_json is building; the writer only appends, so "code" is already in it.
    CompactJsonObject& json;

    void operator()(const SetupError::InvalidPath& e) const { json.string("problem", path_problem_name(e.problem)); }
    void operator()(const SetupError::InstalledElsewhere& e) const { json.string("path", e.path); }
    void operator()(const SetupError::ZarvoRunning& e) const { json.numbers("pids", e.pids); }
    void operator()(const SetupError::NoWriteAccess& e) const { json.string("path", e.path); }
    void operator()(const SetupError::NotEnoughDisk& e) const {
        json.number("need", e.need);
        json.number("free", e.free);
    }
    void operator()(const SetupError::FileLocked& e) const { json.string("path", e.path); }
    void operator()(const SetupError::Io& e) const {
        json.string("step", e.step);
        json.string("detail", e.detail);
    }
    // Codes without a payload add nothing, so their object holds "code" alone.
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

// os_code is optional. Comparing an empty optional with a constant is false, so an error without
// an OS code reaches noWriteAccess only through its kind, and otherwise ends as io.
SetupError SetupError::from_io(std::string_view step, std::string_view path, const IoError& error) {
    const std::optional<std::int32_t> code = error.os_code;
    if (code == win32_error::sharing_violation || code == win32_error::lock_violation) return file_locked(path);
    // A full disk met while writing carries no sizes; the zero need is what key() turns into
    // "error.diskFull".
    if (code == win32_error::handle_disk_full || code == win32_error::disk_full) return not_enough_disk(0, 0);
    if (error.kind == IoKind::permission_denied || code == win32_error::access_denied || code == kWsaAccessDenied) {
        return no_write_access(path);
    }
    // For example, path "C:\x" with error text "denied" gives the detail "C:\x: denied".
    std::string detail = text::lossy(path);
    detail += ": ";
    detail += text::lossy(error.text);
    return SetupError{Io{text::lossy(step), std::move(detail)}};
}

std::string_view SetupError::tag() const { return kTags[m_payload.index()]; }

std::string SetupError::key() const {
    // Only need is tested; free plays no part in the choice.
    if (const auto* disk = std::get_if<NotEnoughDisk>(&m_payload); disk && disk->need == 0) return "error.diskFull";
    return "error." + std::string{tag()};
}

int SetupError::exit_code() const { return kExitCodes[m_payload.index()]; }

std::string SetupError::to_json() const {
    CompactJsonObject json;
    json.string("code", tag());
    std::visit(PayloadWriter{json}, m_payload);
    // finish takes the builder by rvalue, hence the move.
    return std::move(json).finish();
}

}  // namespace zarvo

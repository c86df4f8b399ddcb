#pragma once
// SetupError: the one failure type above the transactions. Each error is one of eleven
// codes with its own payload; it maps to a dictionary key, a process exit code and a
// compact JSON object for the page.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/paths.hpp"
#include "os/io_error.hpp"

namespace zarvo {

class SetupError {
public:
    // The codes in their fixed order; the JSON tag of each is its name.
    enum class Code : std::uint8_t {
        invalidPath,
        installedElsewhere,
        zarvoRunning,
        noWriteAccess,
        notEnoughDisk,
        corruptPayload,
        cancelled,
        fileLocked,
        notInstalled,
        alreadyRunning,
        io,
    };

    struct InvalidPath { PathProblem problem; bool operator==(const InvalidPath&) const = default; };
    struct InstalledElsewhere { std::string path; bool operator==(const InstalledElsewhere&) const = default; };
    struct ZarvoRunning { std::vector<std::uint32_t> pids; bool operator==(const ZarvoRunning&) const = default; };
    struct NoWriteAccess { std::string path; bool operator==(const NoWriteAccess&) const = default; };
    // A need of 0 (with free 0) means the disk filled up while writing.
    struct NotEnoughDisk { std::uint64_t need; std::uint64_t free; bool operator==(const NotEnoughDisk&) const = default; };
    struct CorruptPayload { bool operator==(const CorruptPayload&) const = default; };
    struct Cancelled { bool operator==(const Cancelled&) const = default; };
    struct FileLocked { std::string path; bool operator==(const FileLocked&) const = default; };
    struct NotInstalled { bool operator==(const NotInstalled&) const = default; };
    struct AlreadyRunning { bool operator==(const AlreadyRunning&) const = default; };
    struct Io { std::string step; std::string detail; bool operator==(const Io&) const = default; };

    // Alternatives in the order of Code.
    using Payload = std::variant<InvalidPath, InstalledElsewhere, ZarvoRunning, NoWriteAccess, NotEnoughDisk,
                                 CorruptPayload, Cancelled, FileLocked, NotInstalled, AlreadyRunning, Io>;

    // Texts given to these are stored as valid UTF-8: encoded surrogates and invalid
    // bytes become U+FFFD.
    static SetupError invalid_path(PathProblem problem);
    static SetupError installed_elsewhere(std::string_view path);
    static SetupError zarvo_running(std::vector<std::uint32_t> pids);
    static SetupError no_write_access(std::string_view path);
    static SetupError not_enough_disk(std::uint64_t need, std::uint64_t free);
    static SetupError corrupt_payload();
    static SetupError cancelled();
    static SetupError file_locked(std::string_view path);
    static SetupError not_installed();
    static SetupError already_running();
    static SetupError io(std::string_view step, std::string_view detail);

    // Classifies an I/O error met during `step` on `path`, in this order: a sharing or
    // lock violation is fileLocked; a full disk is notEnoughDisk with zeros; a denied
    // access is noWriteAccess; anything else is io with detail "<path>: <error text>".
    static SetupError from_io(std::string_view step, std::string_view path, const IoError& error);

    Code code() const { return static_cast<Code>(m_payload.index()); }
    const Payload& payload() const { return m_payload; }
    // The JSON tag of the code ("invalidPath" ... "io").
    std::string_view tag() const;
    // "error." and the tag, except "error.diskFull" for a disk that filled up while writing.
    std::string key() const;
    int exit_code() const;
    // One compact JSON object: "code" first, then the payload fields in their order.
    std::string to_json() const;

    bool operator==(const SetupError&) const = default;

private:
    explicit SetupError(Payload payload) : m_payload(std::move(payload)) {}
    Payload m_payload;
};

template <class T = void>
using SetupResult = std::expected<T, SetupError>;

// The adapter of one step of a transaction: a success passes through unchanged, a
// failure is classified by SetupError::from_io with the step's name and path.
template <class T>
SetupResult<T> at_step(IoResult<T> result, std::string_view step_name, std::string_view path) {
    if (!result) return std::unexpected(SetupError::from_io(step_name, path, result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Step names passed to SetupError::from_io and carried by the io code.
namespace step {
inline constexpr std::string_view folder = "folder";
inline constexpr std::string_view extract = "extract";
inline constexpr std::string_view uninstaller = "uninstaller";
inline constexpr std::string_view files = "files";
inline constexpr std::string_view shortcuts = "shortcuts";
inline constexpr std::string_view registry = "registry";
inline constexpr std::string_view manifest = "manifest";
inline constexpr std::string_view internal = "internal";
}  // namespace step

}  // namespace zarvo

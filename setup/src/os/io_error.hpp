#pragma once
// The one error type below the transactions: what an operating-system call (or the
// program itself) reports. Win32 error codes are used on both builds: the twin maps
// its errno values onto the Win32 codes, so that classification is the same text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace zarvo {

enum class IoKind : std::uint8_t {
    other,
    not_found,
    permission_denied,
    already_exists,
    invalid_input,
    invalid_data,
    interrupted,
    unexpected_eof,
    write_zero,
};

struct IoError {
    IoKind kind = IoKind::other;
    // The operating system's code (a Win32 error, or an HRESULT for registry and COM
    // failures), absent for errors the program made up itself.
    std::optional<std::int32_t> os_code;
    // For an OS error: the system's message followed by " (os error N)".
    std::string text;

    // Builds the error of an OS code: its kind and its text from the system's message.
    static IoError from_os(std::int32_t code);
    static IoError custom(IoKind kind, std::string text) { return IoError{kind, std::nullopt, std::move(text)}; }
};

template <class T = void>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(IoError e) { return std::unexpected<IoError>(std::move(e)); }

// Win32 error codes the engine tests by number.
namespace win32_error {
inline constexpr std::int32_t file_not_found = 2;
inline constexpr std::int32_t path_not_found = 3;
inline constexpr std::int32_t access_denied = 5;
inline constexpr std::int32_t invalid_data = 13;
inline constexpr std::int32_t not_same_device = 17;
inline constexpr std::int32_t sharing_violation = 32;
inline constexpr std::int32_t lock_violation = 33;
inline constexpr std::int32_t handle_disk_full = 39;
inline constexpr std::int32_t bad_net_path = 53;
inline constexpr std::int32_t file_exists = 80;
inline constexpr std::int32_t disk_full = 112;
inline constexpr std::int32_t invalid_name = 123;
inline constexpr std::int32_t dir_not_empty = 145;
inline constexpr std::int32_t already_exists = 183;
inline constexpr std::int32_t directory = 267;
inline constexpr std::int32_t no_unicode_translation = 1113;
inline constexpr std::int32_t not_a_reparse_point = 4390;
}  // namespace win32_error

// The kind that an OS code stands for.
IoKind kind_of_os_code(std::int32_t code);

namespace os {
// The system's message for an OS code with trailing white space removed
// (FormatMessageW on Windows; a table of the same English texts on the twin).
std::string system_message(std::int32_t code);
}  // namespace os

}  // namespace zarvo

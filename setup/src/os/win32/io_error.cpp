// The system's own message for a Win32 code or an HRESULT.
#include <windows.h>

#include <string>

#include "os/io_error.hpp"
#include "os/win32/handle.hpp"
#include "os/win32/wide.hpp"

namespace zarvo {
namespace {

std::optional<std::string> format_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD len = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const os::win32::LocalMem owner(buffer);
    if (len == 0 || !buffer) return std::nullopt;
    std::string message = os::win32::from_wide_lossy(std::wstring_view(buffer, len));
    // The system's messages end with a line break; only the trailing white space goes.
    std::size_t end = 0, pos = 0;
    while (pos < message.size()) {
        if (!text::is_white_space(text::next_code_point(message, pos))) end = pos;
    }
    message.resize(end);
    return message;
}

}  // namespace

std::string os::system_message(std::int32_t code) {
    const auto bits = static_cast<DWORD>(code);
    if (auto message = format_message(bits)) return *message;
    // An HRESULT wrapping a Win32 code has that code's message; not every message
    // table answers the HRESULT form itself.
    if ((bits & 0xFFFF0000u) == 0x80070000u) {
        if (auto message = format_message(bits & 0xFFFFu)) return *message;
    }
    return "Unknown error";
}

}  // namespace zarvo

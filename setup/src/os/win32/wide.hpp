#pragma once
// UTF-16 at the Win32 edge: wchar_t is UTF-16 on Windows, so the text conversions of
// os/text.hpp apply unchanged.
#include <string>
#include <string_view>

#include "os/text.hpp"

namespace zarvo::os::win32 {

inline std::wstring to_wide(std::string_view s) {
    const std::u16string u = text::to_utf16(s);
    return std::wstring(u.begin(), u.end());
}

// WTF-8, so that a name with an unpaired surrogate round-trips back to the system.
inline std::string from_wide(std::wstring_view s) {
    return text::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

inline std::string from_wide_lossy(std::wstring_view s) {
    return text::from_utf16_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

}  // namespace zarvo::os::win32

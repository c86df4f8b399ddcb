#pragma once
// Text conversions at the platform edge. Paths and names travel as UTF-8 above os/;
// where a name must round-trip an unpaired UTF-16 surrogate it is kept as WTF-8
// (the surrogate encoded as a 3-byte sequence), and `lossy` turns such a text into
// valid UTF-8 with U+FFFD wherever it is compared, shown or written.
#include <string>
#include <string_view>

namespace zarvo::text {

// UTF-16 to WTF-8: unpaired surrogates kept as 3-byte sequences.
std::string from_utf16(std::u16string_view s);
// UTF-16 to UTF-8 with every unpaired surrogate replaced by U+FFFD.
std::string from_utf16_lossy(std::u16string_view s);
// WTF-8 (or UTF-8) to UTF-16; invalid bytes become U+FFFD.
std::u16string to_utf16(std::string_view s);
// Replaces encoded surrogates and invalid bytes by U+FFFD.
std::string lossy(std::string_view wtf8);
// True when the text is valid UTF-8 without encoded surrogates.
bool is_valid_utf8(std::string_view s);

// Decodes one scalar value at `pos` (advancing it); invalid input yields U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space property.
bool is_white_space(char32_t cp);
// Removes White_Space characters at both ends.
std::string_view trim_white_space(std::string_view s);
// ASCII-only lower-casing, for case-insensitive matches of ASCII option names.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace zarvo::text

#pragma once
// Lower-casing for comparisons of names and paths. Windows compares file names without
// regard to case for every script, so an ASCII-only fold would let "C:\ИГРЫ" and
// "C:\игры" count as two folders; this is the full Unicode default mapping instead,
// with the same tables on both builds (no platform call, no locale).
#include <string>
#include <string_view>

namespace zarvo {

// The Unicode default lower-case form of a UTF-8 text. One character may become
// several (U+0130 becomes "i" and a combining dot), and a capital sigma at the end of a
// word becomes the final sigma. Invalid UTF-8 bytes become U+FFFD.
std::string unicode_lower(std::string_view utf8);

}  // namespace zarvo

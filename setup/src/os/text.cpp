// Text conversions shared by both builds. Nothing here calls the system: the same
// decoding rules apply to UTF-8 from the page, WTF-8 file names and UTF-16 from Windows.
#include "os/text.hpp"

namespace zarvo::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// What `decode` answers for ill-formed input; never a character.
constexpr char32_t kInvalid = 0xFFFFFFFF;

bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool is_high_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool is_low_surrogate(char32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// Decodes one sequence at `pos`. An ill-formed sequence yields kInvalid and consumes
// its maximal valid prefix (at least one byte), the usual way of replacing bad input
// so that a following valid character is never swallowed. With `allow_surrogates`
// an encoded surrogate (WTF-8) is returned as such; without it, it is ill-formed.
char32_t decode(std::string_view s, std::size_t& pos, bool allow_surrogates) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED && !allow_surrogates) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return kInvalid;
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 1; k < len; ++k, ++i) {
        if (i >= s.size()) {
            pos = i;
            return kInvalid;
        }
        const unsigned char b = byte(i);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            pos = i;
            return kInvalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

void append_utf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

std::string utf16_to_8(std::u16string_view s, bool keep_surrogates) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (is_high_surrogate(cp) && i + 1 < s.size() && is_low_surrogate(s[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (is_surrogate(cp) && !keep_surrogates) {
            cp = kReplacement;
        }
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace

std::string from_utf16(std::u16string_view s) { return utf16_to_8(s, true); }

std::string from_utf16_lossy(std::u16string_view s) { return utf16_to_8(s, false); }

std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Each encoded surrogate becomes one UTF-16 unit, so a high and a low
        // surrogate written one after the other still form a valid pair.
        const char32_t cp = decode(s, pos, true);
        append_utf16(out, cp == kInvalid ? kReplacement : cp);
    }
    return out;
}

std::string lossy(std::string_view wtf8) {
    if (is_valid_utf8(wtf8)) return std::string(wtf8);
    // Decoded the way to_utf16 reads WTF-8, so that lossy(s) is the lossy UTF-8 of
    // to_utf16(s): one U+FFFD per encoded surrogate, and an encoded pair joined.
    std::string out;
    out.reserve(wtf8.size());
    std::size_t pos = 0;
    while (pos < wtf8.size()) {
        char32_t cp = decode(wtf8, pos, true);
        if (is_high_surrogate(cp)) {
            std::size_t next = pos;
            const char32_t low = next < wtf8.size() ? decode(wtf8, next, true) : kInvalid;
            if (is_low_surrogate(low)) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                pos = next;
            }
        }
        append_utf8(out, cp == kInvalid || is_surrogate(cp) ? kReplacement : cp);
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (decode(s, pos, false) == kInvalid) return false;
    }
    return true;
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const char32_t cp = decode(s, pos, false);
    return cp == kInvalid ? kReplacement : cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Surrogates are written as three bytes too: that is the WTF-8 form.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
        case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = s.size(), end = 0, pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        if (!is_white_space(next_code_point(s, pos))) {
            if (begin == s.size()) begin = start;
            end = pos;
        }
    }
    return begin < end ? s.substr(begin, end - begin) : std::string_view{};
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace zarvo::text

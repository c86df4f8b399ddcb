#include "shell/web_message.hpp"

#include <cstddef>

#include "os/text.hpp"

namespace zarvo::shell {
namespace {

bool is_json_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// The value of one hexadecimal digit, or -1.
int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The unit that the escape after a backslash at `pos` stands for; `pos` then follows it.
std::optional<char16_t> unescape(std::u16string_view json, std::size_t& pos) {
    if (pos >= json.size()) return std::nullopt;
    switch (json[pos++]) {
        case u'"': return u'"';
        case u'\\': return u'\\';
        case u'/': return u'/';
        case u'b': return u'\b';
        case u'f': return u'\f';
        case u'n': return u'\n';
        case u'r': return u'\r';
        case u't': return u'\t';
        case u'u': {
            if (json.size() - pos < 4) return std::nullopt;
            char16_t unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hex_value(json[pos++]);
                if (digit < 0) return std::nullopt;
                unit = static_cast<char16_t>(unit << 4 | digit);
            }
            return unit;
        }
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> text_of_json_string(std::u16string_view json) {
    std::size_t pos = 0;
    while (pos < json.size() && is_json_space(json[pos])) ++pos;
    if (pos == json.size() || json[pos] != u'"') return std::nullopt;
    ++pos;
    // The UTF-16 units first, so that a surrogate pair written as two escapes joins up;
    // then one conversion.
    std::u16string units;
    units.reserve(json.size() - pos);
    for (;;) {
        if (pos == json.size()) return std::nullopt;  // no closing quote
        const char16_t c = json[pos++];
        if (c == u'"') break;
        if (c < 0x20) return std::nullopt;  // JSON writes control characters as escapes
        if (c != u'\\') {
            units.push_back(c);
            continue;
        }
        const auto unit = unescape(json, pos);
        if (!unit) return std::nullopt;
        units.push_back(*unit);
    }
    while (pos < json.size() && is_json_space(json[pos])) ++pos;
    if (pos != json.size()) return std::nullopt;
    return text::from_utf16_lossy(units);
}

}  // namespace zarvo::shell

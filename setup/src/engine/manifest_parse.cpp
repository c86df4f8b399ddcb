/*
 * Turns the bytes of a JSON manifest into a Manifest, with its list of OwnedFile records and its
 * OwnedShortcuts record, or into one problem text with the line and column where reading stopped.
 * A Parser holds the input view and a single byte position that every helper advances, so the
 * helpers run in document order and each leaves the position just past what it consumed. Records
 * are read through deserialize_record, which accepts an object keyed by field name or an array of
 * fields in declared order, and routes each field through read_field into the typed deserializers.
 * Problems travel back as Error values; those built without a position get one from fix() where
 * they surface, and parse_manifest_json formats the final text.
 */
#include "engine/manifest_parse.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

#include "os/text.hpp"

// A streaming reader: it walks the bytes once, fills the records as it goes and stops
// at the first problem, so the reported position is where that problem was seen. Only
// the three records of the manifest are known; values under other keys are skipped
// without recursion, so deep nesting costs one byte of heap per level, never stack.

namespace zarvo {
namespace {

// One problem: its message and, once positioned, a 1-based line and a column computed by at_index;
// an Error built with positioned false is stamped by fix() where it surfaces.
struct Error {
    std::string text;
    bool positioned = false;
    std::size_t line = 0;
    std::size_t column = 0;
};

// Steps that yield nothing use the default std::monostate, so a plain Result<> only says success
// or carries the Error.
template <class T = std::monostate>
using Result = std::expected<T, Error>;

// Shorthand so each failing step can write `return fail(...)` into any Result type.
std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Problem texts of the syntax itself.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";

// A number as the lexer reads it: integers stay exact while they fit 64 bits.
struct Number {
    // Only the member matching kind carries the value: u for non-negative integers, i for negative
    // ones, f for everything read as floating point.
    enum class Kind { unsigned_int, signed_int, floating } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

// The shortest decimal text of a double without an exponent, always with a decimal
// point ("1.0", "0.0001", "-0.0").
std::string float_text(double value) {
    // Non-finite values get fixed words, since the expansion below assumes a digit string and an
    // exponent.
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    std::array<char, 64> buf{};
    // Shortest round-trip scientific text: 1234.5 gives "1.2345e+03", then the sign is split off,
    // the point removed to give digits "12345", and the exponent 3 read back.
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    std::string_view exp_text = sci.substr(e + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    // With exp 3 the first exp+1 = 4 digits are the whole part, so "12345" becomes "1234.5"; with
    // fewer digits than that, as for 1e+02, zeros pad to "100" and ".0" is appended.
    if (exp >= 0) {
        auto whole = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= whole) {
            out += digits + std::string(whole - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    } else {
        // Negative exponents put -exp-1 zeros after "0.": 1e-04 gives "0." plus three zeros plus
        // "1", that is "0.0001".
        out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    }
    return out;
}

// A string shown inside a message: quoted, with quotes, backslashes and control
// characters escaped so that the message stays on one line.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t cp = text::next_code_point(s, pos);
        switch (cp) {
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\0': out += "\\0"; break;
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
                    char hex[16];
                    auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(cp), 16);
                    out += "\\u{" + std::string(hex, r.ptr) + "}";
                } else {
                    text::append_utf8(out, cp);
                }
        }
    }
    return out + "\"";
}

// What was found where something else was expected.
struct Unexpected {
    enum class Kind { null, boolean, unsigned_int, signed_int, floating, string, sequence, map };
    explicit Unexpected(Kind k) : kind(k) {}

    Kind kind;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string s;

    // Names the found value in the wording of the type and value problems, quoting scalars; floats
    // go through float_text, so a 1 read as floating point shows as `1.0`.
    std::string describe() const {
        switch (kind) {
            case Kind::null: return "null";
            case Kind::boolean: return std::string("boolean `") + (b ? "true" : "false") + "`";
            case Kind::unsigned_int: return "integer `" + std::to_string(u) + "`";
            case Kind::signed_int: return "integer `" + std::to_string(i) + "`";
            case Kind::floating: return "floating point `" + float_text(f) + "`";
            case Kind::string: return "string " + debug_quoted(s);
            case Kind::sequence: return "sequence";
            case Kind::map: return "map";
        }
        return "value";
    }
    // Copies f first so a floating Number keeps it, then switches to the integer kind when the
    // lexer kept the number exact.
    static Unexpected of(const Number& n) {
        Unexpected u(Kind::floating);
        u.f = n.f;
        if (n.kind == Number::Kind::unsigned_int) {
            u.kind = Kind::unsigned_int;
            u.u = n.u;
        } else if (n.kind == Number::Kind::signed_int) {
            u.kind = Kind::signed_int;
            u.i = n.i;
        }
        return u;
    }
};

// Both builders return an unpositioned Error; callers pass it through fix() so it is placed where
// the offending value ended.
Error invalid_type(const Unexpected& u, std::string_view expected) {
    return {"invalid type: " + u.describe() + ", expected " + std::string(expected)};
}
Error invalid_value(const Unexpected& u, std::string_view expected) {
    return {"invalid value: " + u.describe() + ", expected " + std::string(expected)};
}

// Powers of ten exactly as doubles, 1e0 to 1e308.
const std::array<double, 309>& powers_of_ten() {
    // Built once on first use by parsing each literal "1eK", so entry K is what strtod gives for
    // 10^K; 1e308 is the last entry because 1e309 exceeds the double range.
    static const std::array<double, 309> table = [] {
        std::array<double, 309> t{};
        for (std::size_t k = 0; k < t.size(); ++k) {
            const std::string lit = "1e" + std::to_string(k);
            t[k] = std::strtod(lit.c_str(), nullptr);
        }
        return t;
    }();
    return table;
}

// Selects which record a call reads; record_name, field_names and read_field each switch on it and
// must cover the same three kinds.
enum class Record { manifest, owned_file, owned_shortcuts };

class Parser {
public:
    // Keeps only a view of the input, so the bytes must outlive the Parser.
    explicit Parser(std::string_view input) : m_in(input) {}

    // Reads the top-level manifest record and then requires that nothing but white space remains;
    // the position starts at zero and is never reset, so parse is meant to run once per Parser.
    Result<Manifest> parse() {
        Manifest m;
        if (auto r = deserialize_record(Record::manifest, &m); !r) return fail(r.error());
        // Only white space may follow the value.
        if (parse_whitespace()) return fail(peek_error(kTrailingCharacters));
        return m;
    }

private:
    // ---- reading bytes and positions ----
    std::optional<unsigned char> peek() const {
        if (m_pos < m_in.size()) return static_cast<unsigned char>(m_in[m_pos]);
        return std::nullopt;
    }
    // Returns 0 at end of input, which fails every digit and punctuation test below, so callers
    // treat the end like any non-matching byte.
    unsigned char peek_or_null() const { return peek().value_or(0); }
    void eat() { ++m_pos; }
    std::optional<unsigned char> next() {
        auto c = peek();
        if (c) ++m_pos;
        return c;
    }
    unsigned char next_or_null() { return next().value_or(0); }

    Error at_index(std::string_view text, std::size_t index) const {
        std::size_t line_start = m_in.rfind('\n', index == 0 ? std::string_view::npos : index - 1);
        line_start = line_start == std::string_view::npos || index == 0 ? 0 : line_start + 1;
        std::size_t line = 1;
        // Counts newlines from the start of the input on every call, which is linear in the offset
        // but runs only when a problem is built.
        for (std::size_t k = 0; k < line_start; ++k)
            if (m_in[k] == '\n') ++line;
        return {std::string(text), true, line, index - line_start};
    }
    // At the last byte read.
    Error error(std::string_view text) const { return at_index(text, m_pos); }
    // At the byte about to be read.
    Error peek_error(std::string_view text) const { return at_index(text, std::min(m_in.size(), m_pos + 1)); }
    // A problem found by a record or a field gets the position reached when it surfaces.
    Error fix(Error e) const {
        if (e.positioned) return e;
        // Unpositioned errors take error(), the column of the last byte consumed so far, so the
        // moment a caller applies fix decides the reported place.
        Error placed = error(e.text);
        return placed;
    }

    // Skips JSON white space and returns the first other byte without consuming it, or nothing at
    // end of input; most readers below start with it.
    std::optional<unsigned char> parse_whitespace() {
        while (auto c = peek()) {
            if (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r') return c;
            eat();
        }
        return std::nullopt;
    }

    // Matches the rest of a literal whose first byte the caller already consumed, such as "ull"
    // after n; a wrong byte is consumed before the check, so the problem points at it.
    Result<> parse_ident(std::string_view rest) {
        for (char want : rest) {
            auto c = next();
            if (!c) return fail(error(kEofValue));
            if (*c != static_cast<unsigned char>(want)) return fail(error(kExpectedIdent));
        }
        return {};
    }

    // ---- numbers ----
    Result<Number> parse_integer(bool positive) {
        // Runs with any sign already consumed. A leading 0 must stand alone, so "01" fails at the
        // 1, while "0" moves on to the fraction and exponent checks.
        auto first = next();
        if (!first) return fail(error(kEofValue));
        if (*first == '0') {
            unsigned char c = peek_or_null();
            if (c >= '0' && c <= '9') return fail(peek_error(kInvalidNumber));
            return parse_number(positive, 0);
        }
        if (*first < '1' || *first > '9') return fail(error(kInvalidNumber));
        std::uint64_t significand = *first - '0';
        for (;;) {
            unsigned char c = peek_or_null();
            if (c < '0' || c > '9') return parse_number(positive, significand);
            std::uint64_t digit = c - '0';
            // True exactly when significand*10+digit would pass UINT64_MAX; the digit is still
            // unread and the rest of the integer goes to parse_long_integer, so the value becomes
            // floating point.
            if (significand > (UINT64_MAX - digit) / 10) {
                auto f = parse_long_integer(positive, significand);
                if (!f) return fail(f.error());
                return Number{Number::Kind::floating, 0, 0, *f};
            }
            eat();
            significand = significand * 10 + digit;
        }
    }

    // Called with the integer part complete: a point or an exponent makes the number floating,
    // otherwise it stays an exact integer of the sign's kind.
    Result<Number> parse_number(bool positive, std::uint64_t significand) {
        unsigned char c = peek_or_null();
        if (c == '.' || c == 'e' || c == 'E') {
            auto f = c == '.' ? parse_decimal(positive, significand, 0) : parse_exponent(positive, significand, 0);
            if (!f) return fail(f.error());
            return Number{Number::Kind::floating, 0, 0, *f};
        }
        if (positive) return Number{Number::Kind::unsigned_int, significand, 0, 0};
        // Negating in unsigned arithmetic wraps, so exactly the magnitudes up to 2^63 come out
        // negative; 9223372036854775808 gives INT64_MIN and stays a signed integer.
        auto neg = static_cast<std::int64_t>(0 - significand);
        // "-0" and magnitudes beyond the signed range become floating point.
        if (neg >= 0) return Number{Number::Kind::floating, 0, 0, -static_cast<double>(significand)};
        return Number{Number::Kind::signed_int, 0, neg, 0};
    }

    // Each remaining integer digit is dropped but adds one to the decimal exponent, so the
    // significand keeps its leading digits and the magnitude stays right.
    Result<double> parse_long_integer(bool positive, std::uint64_t significand) {
        int exponent = 0;
        for (;;) {
            unsigned char c = peek_or_null();
            if (c >= '0' && c <= '9') {
                eat();
                ++exponent;
            } else if (c == '.') {
                return parse_decimal(positive, significand, exponent);
            } else if (c == 'e' || c == 'E') {
                return parse_exponent(positive, significand, exponent);
            } else {
                return f64_from_parts(positive, significand, exponent);
            }
        }
    }

    // Consumes the point; each fraction digit taken into the significand lowers the exponent by
    // one, so "12.34" becomes significand 1234 with exponent -2.
    Result<double> parse_decimal(bool positive, std::uint64_t significand, int exponent_before) {
        eat();
        int exponent_after = 0;
        for (;;) {
            unsigned char c = peek_or_null();
            if (c < '0' || c > '9') break;
            std::uint64_t digit = c - '0';
            // Same overflow test as parse_integer; unlike dropped integer digits, dropped fraction
            // digits do not move the exponent.
            if (significand > (UINT64_MAX - digit) / 10) {
                // Further digits cannot change a double: skip them.
                while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
                unsigned char after = peek_or_null();
                if (after == 'e' || after == 'E')
                    return parse_exponent(positive, significand, exponent_before + exponent_after);
                return f64_from_parts(positive, significand, exponent_before + exponent_after);
            }
            eat();
            significand = significand * 10 + digit;
            --exponent_after;
        }
        // At least one digit must follow the point: "1." at end of input reports EOF while parsing
        // a value, "1.x" an invalid number at the x.
        if (exponent_after == 0) return fail(peek_error(peek() ? kInvalidNumber : kEofValue));
        int exponent = exponent_before + exponent_after;
        unsigned char c = peek_or_null();
        if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
        return f64_from_parts(positive, significand, exponent);
    }

    // Consumes the e or E and an optional sign; at least one digit is required, and the digits
    // accumulate in an int.
    Result<double> parse_exponent(bool positive, std::uint64_t significand, int starting_exp) {
        eat();
        bool positive_exp = true;
        if (peek_or_null() == '+') {
            eat();
        } else if (peek_or_null() == '-') {
            eat();
            positive_exp = false;
        }
        auto first = next();
        if (!first) return fail(error(kEofValue));
        if (*first < '0' || *first > '9') return fail(error(kInvalidNumber));
        int exp = *first - '0';
        for (;;) {
            unsigned char c = peek_or_null();
            if (c < '0' || c > '9') break;
            eat();
            int digit = c - '0';
            // True when exp*10+digit would pass INT32_MAX. A non-zero significand with a positive
            // exponent fails; a negative exponent or a zero significand yields zero with the
            // number's sign once the remaining digits are skipped.
            if (exp > (INT32_MAX - digit) / 10) {
                // An exponent this large is zero or infinity; infinity is refused.
                if (significand != 0 && positive_exp) return fail(error(kNumberOutOfRange));
                while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
                return positive ? 0.0 : -0.0;
            }
            exp = exp * 10 + digit;
        }
        // Adds in long long so starting_exp plus exp cannot overflow, then clamps to int; a
        // clamped exponent still lands in the zero or out-of-range outcome of f64_from_parts.
        long long total = positive_exp ? static_cast<long long>(starting_exp) + exp
                                       : static_cast<long long>(starting_exp) - exp;
        total = std::clamp<long long>(total, INT32_MIN, INT32_MAX);
        return f64_from_parts(positive, significand, static_cast<int>(total));
    }

    // Scales the significand, already converted to a double, by one table power when the
    // exponent's magnitude is at most 308. Larger negative exponents divide by 1e308 and retry, so
    // -400 becomes a division by 1e308 and then by 1e92; larger positive ones fail, and a zero
    // significand stops at once.
    Result<double> f64_from_parts(bool positive, std::uint64_t significand, int exponent) {
        const auto& pow10 = powers_of_ten();
        double f = static_cast<double>(significand);
        for (;;) {
            // Takes the magnitude in unsigned arithmetic so INT32_MIN negates without overflow.
            unsigned magnitude = exponent < 0 ? 0u - static_cast<unsigned>(exponent) : static_cast<unsigned>(exponent);
            if (magnitude < pow10.size()) {
                if (exponent >= 0) {
                    f *= pow10[magnitude];
                    // Only the multiply is checked: a product such as 2e308 that reaches infinity
                    // is refused, while a too-small quotient just underflows toward zero.
                    if (std::isinf(f)) return fail(error(kNumberOutOfRange));
                } else {
                    f /= pow10[magnitude];
                }
                break;
            }
            if (f == 0.0) break;
            if (exponent >= 0) return fail(error(kNumberOutOfRange));
            f /= 1e308;
            exponent += 308;
        }
        return positive ? f : -f;
    }

    // ---- strings ----
    Result<std::uint16_t> decode_hex_escape() {
        // Fewer than four bytes left: the position jumps to the end and the problem is EOF inside
        // the string.
        if (m_in.size() - m_pos < 4) {
            m_pos = m_in.size();
            return fail(error(kEofString));
        }
        std::uint16_t n = 0;
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(m_in[m_pos + k]);
            int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (v < 0) ok = false;
            n = static_cast<std::uint16_t>(n * 16 + (v < 0 ? 0 : v));
        }
        // All four bytes are consumed before a bad digit is reported, so invalid escape points at
        // the fourth byte of the group.
        m_pos += 4;
        if (!ok) return fail(error(kInvalidEscape));
        return n;
    }

    // Variants of next and peek whose end-of-input problem is the string one, for use inside
    // escapes.
    Result<unsigned char> next_or_eof() {
        auto c = next();
        if (!c) return fail(error(kEofString));
        return *c;
    }
    Result<unsigned char> peek_or_eof() {
        auto c = peek();
        if (!c) return fail(error(kEofString));
        return *c;
    }

    // Runs after the backslash; the escape's decoded bytes are appended to out.
    Result<> parse_escape(std::string& out) {
        auto c = next_or_eof();
        if (!c) return fail(c.error());
        switch (*c) {
            case '"': out += '"'; return {};
            case '\\': out += '\\'; return {};
            case '/': out += '/'; return {};
            case 'b': out += '\b'; return {};
            case 'f': out += '\f'; return {};
            case 'n': out += '\n'; return {};
            case 'r': out += '\r'; return {};
            case 't': out += '\t'; return {};
            case 'u': return parse_unicode_escape(out);
            default: return fail(error(kInvalidEscape));
        }
    }

    Result<> parse_unicode_escape(std::string& out) {
        auto n = decode_hex_escape();
        if (!n) return fail(n.error());
        // A trailing surrogate may only follow a leading one; any non-surrogate unit is written as
        // UTF-8 directly.
        if (*n >= 0xDC00 && *n <= 0xDFFF) return fail(error(kLoneSurrogate));
        if (*n < 0xD800 || *n > 0xDBFF) {
            text::append_utf8(out, *n);
            return {};
        }
        // A leading surrogate must be followed by an escaped trailing one.
        for (char want : {'\\', 'u'}) {
            // Each byte is peeked, consumed, then compared, so a mismatch is reported at that byte
            // and end of input as EOF in the string.
            auto c = peek_or_eof();
            if (!c) return fail(c.error());
            eat();
            if (*c != static_cast<unsigned char>(want)) return fail(error(kEndOfHexEscape));
        }
        auto n2 = decode_hex_escape();
        if (!n2) return fail(n2.error());
        if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail(error(kLoneSurrogate));
        char32_t cp = 0x10000 + ((static_cast<char32_t>(*n - 0xD800) << 10) | (*n2 - 0xDC00));
        text::append_utf8(out, cp);
        return {};
    }

    // After the opening quote. The text must be valid UTF-8 once the escapes are decoded.
    Result<std::string> parse_str() {
        // Runs of ordinary bytes are copied in one append; the scan stops only at a quote, a
        // backslash or a raw byte below 0x20.
        std::string out;
        for (;;) {
            std::size_t start = m_pos;
            while (m_pos < m_in.size()) {
                unsigned char c = static_cast<unsigned char>(m_in[m_pos]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++m_pos;
            }
            out.append(m_in.substr(start, m_pos - start));
            // End of input inside the string, including right after a run.
            if (m_pos == m_in.size()) return fail(error(kEofString));
            unsigned char c = static_cast<unsigned char>(m_in[m_pos]);
            ++m_pos;
            if (c == '"') {
                // UTF-8 is checked once on the whole decoded text, so the problem is placed at the
                // closing quote even when the bad byte came earlier.
                if (!text::is_valid_utf8(out)) return fail(error(kInvalidCodePoint));
                return out;
            }
            // A raw control byte such as a literal newline or tab is refused; only the escaped
            // form is allowed.
            if (c != '\\') return fail(error(kControlCharacter));
            if (auto r = parse_escape(out); !r) return fail(r.error());
        }
    }

    // After the opening quote of a string whose content is not needed: escapes are
    // checked for shape only and the bytes are not decoded.
    Result<> ignore_str() {
        for (;;) {
            while (m_pos < m_in.size()) {
                unsigned char c = static_cast<unsigned char>(m_in[m_pos]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++m_pos;
            }
            if (m_pos == m_in.size()) return fail(error(kEofString));
            unsigned char c = static_cast<unsigned char>(m_in[m_pos]);
            ++m_pos;
            if (c == '"') return {};
            if (c != '\\') return fail(error(kControlCharacter));
            auto e = next_or_eof();
            if (!e) return fail(e.error());
            switch (*e) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
                case 'u':
                    if (auto h = decode_hex_escape(); !h) return fail(h.error());
                    break;
                default: return fail(error(kInvalidEscape));
            }
        }
    }

    // ---- skipping a value of any shape, iteratively ----
    Result<> ignore_number() {
        // Called with any '-' already consumed; at end of input next_or_null gives 0, which lands
        // in invalid number.
        unsigned char first = next_or_null();
        if (first == '0') {
            unsigned char c = peek_or_null();
            if (c >= '0' && c <= '9') return fail(peek_error(kInvalidNumber));
        } else if (first >= '1' && first <= '9') {
            while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
        } else {
            return fail(error(kInvalidNumber));
        }
        // Fraction and exponent follow the same shape rules as the reading path, but nothing is
        // converted, so a skipped value such as 1e999 is not refused.
        if (peek_or_null() == '.') {
            eat();
            bool digit = false;
            while (peek_or_null() >= '0' && peek_or_null() <= '9') {
                eat();
                digit = true;
            }
            if (!digit) return fail(peek_error(kInvalidNumber));
        }
        if (peek_or_null() == 'e' || peek_or_null() == 'E') {
            eat();
            if (peek_or_null() == '+' || peek_or_null() == '-') eat();
            unsigned char d = next_or_null();
            if (d < '0' || d > '9') return fail(error(kInvalidNumber));
            while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
        }
        return {};
    }

    // Skips one value of any shape. Each pass reads one scalar whole or opens one bracket, then
    // handles what follows it: closing brackets, a comma, and inside an object the next key and
    // colon.
    Result<> ignore_value() {
        std::vector<unsigned char> open;  // the brackets we are inside of, innermost last
        for (;;) {
            auto peeked = parse_whitespace();
            if (!peeked) return fail(peek_error(kEofValue));
            // Set when this pass pushed a bracket, so no element has yet been read at that level.
            bool opened = false;
            switch (*peeked) {
                case 'n': eat(); if (auto r = parse_ident("ull"); !r) return r; break;
                case 't': eat(); if (auto r = parse_ident("rue"); !r) return r; break;
                case 'f': eat(); if (auto r = parse_ident("alse"); !r) return r; break;
                case '-': eat(); if (auto r = ignore_number(); !r) return r; break;
                case '"': eat(); if (auto r = ignore_str(); !r) return r; break;
                case '[':
                case '{':
                    eat();
                    open.push_back(*peeked);
                    opened = true;
                    break;
                default:
                    if (*peeked >= '0' && *peeked <= '9') {
                        if (auto r = ignore_number(); !r) return r;
                        break;
                    }
                    return fail(peek_error(kExpectedValue));
            }
            // A scalar with no enclosing bracket is the whole value.
            if (open.empty()) return {};

            // After a complete value: close brackets until a comma asks for another
            // value. Right after an opening bracket no comma is due, but it may close.
            bool accept_comma = !opened;
            for (;;) {
                unsigned char frame = open.back();
                auto c = parse_whitespace();
                if (!c) return fail(peek_error(frame == '[' ? kEofList : kEofObject));
                // A comma ends this inner loop so the outer loop reads the next element or member.
                if (*c == ',' && accept_comma) {
                    eat();
                    break;
                }
                bool closes = (*c == ']' && frame == '[') || (*c == '}' && frame == '{');
                if (!closes) {
                    if (accept_comma)
                        return fail(peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
                    // Right after an opening bracket, a byte that does not close it starts the
                    // first element, which the outer loop reads; a stray comma there, or after a
                    // comma a closing bracket, is then reported by the key or value reader.
                    break;
                }
                eat();
                open.pop_back();
                if (open.empty()) return {};
                accept_comma = true;
            }
            // Every object member, including the first after the opening brace, needs a string key
            // and a colon before its value.
            if (open.back() == '{') {
                auto q = parse_whitespace();
                if (!q) return fail(peek_error(kEofObject));
                if (*q != '"') return fail(peek_error(kKeyMustBeString));
                eat();
                if (auto r = ignore_str(); !r) return r;
                auto colon = parse_whitespace();
                if (!colon) return fail(peek_error(kEofObject));
                if (*colon != ':') return fail(peek_error(kExpectedColon));
                eat();
            }
        }
    }

    // ---- typed values ----
    // Builds the "wrong type" problem for the value ahead, reading it to describe it.
    Error peek_invalid_type(std::string_view expected) {
        // Scalars are read in full so they can be quoted in the message, and a syntax problem
        // inside them is returned instead; brackets are not consumed. The result is placed by
        // fix() just after the scalar.
        Error e;
        switch (peek_or_null()) {
            case 'n':
                eat();
                if (auto r = parse_ident("ull"); !r) return r.error();
                e = invalid_type(Unexpected(Unexpected::Kind::null), expected);
                break;
            case 't':
            case 'f': {
                bool value = peek_or_null() == 't';
                eat();
                if (auto r = parse_ident(value ? "rue" : "alse"); !r) return r.error();
                Unexpected u(Unexpected::Kind::boolean);
                u.b = value;
                e = invalid_type(u, expected);
                break;
            }
            case '-': {
                eat();
                auto n = parse_integer(false);
                if (!n) return n.error();
                e = invalid_type(Unexpected::of(*n), expected);
                break;
            }
            case '"': {
                eat();
                auto s = parse_str();
                if (!s) return s.error();
                Unexpected u(Unexpected::Kind::string);
                u.s = std::move(*s);
                e = invalid_type(u, expected);
                break;
            }
            // Brackets are named by shape only and left unread.
            case '[': e = invalid_type(Unexpected(Unexpected::Kind::sequence), expected); break;
            case '{': e = invalid_type(Unexpected(Unexpected::Kind::map), expected); break;
            default:
                if (peek_or_null() >= '0' && peek_or_null() <= '9') {
                    auto n = parse_integer(true);
                    if (!n) return n.error();
                    e = invalid_type(Unexpected::of(*n), expected);
                    break;
                }
                // A byte that cannot start any value, including the 0 returned at end of input.
                return peek_error(kExpectedValue);
        }
        return fix(std::move(e));
    }

    // An unsigned integer no larger than `max`; `expected` names the type.
    Result<std::uint64_t> deserialize_unsigned(std::uint64_t max, std::string_view expected) {
        // Reads any number with parse_integer and sorts the outcome: an exact integer above max or
        // any negative integer is an invalid value, anything read as floating point an invalid
        // type. For u32, 4294967296 gives "invalid value: integer `4294967296`, expected u32" and
        // "-0" gives "invalid type: floating point `-0.0`, expected u32".
        auto c = parse_whitespace();
        if (!c) return fail(peek_error(kEofValue));
        Result<Number> n;
        if (*c == '-') {
            eat();
            n = parse_integer(false);
        } else if (*c >= '0' && *c <= '9') {
            n = parse_integer(true);
        } else {
            return fail(peek_invalid_type(expected));
        }
        if (!n) return fail(n.error());
        switch (n->kind) {
            case Number::Kind::unsigned_int:
                if (n->u <= max) return n->u;
                return fail(fix(invalid_value(Unexpected::of(*n), expected)));
            case Number::Kind::signed_int:
                return fail(fix(invalid_value(Unexpected::of(*n), expected)));
            case Number::Kind::floating: break;
        }
        return fail(fix(invalid_type(Unexpected::of(*n), expected)));
    }

    // Any non-string value is read by peek_invalid_type to name it, so 5 gives invalid type:
    // integer `5`, expected a string.
    Result<std::string> deserialize_string() {
        auto c = parse_whitespace();
        if (!c) return fail(peek_error(kEofValue));
        if (*c != '"') return fail(peek_invalid_type("a string"));
        eat();
        return parse_str();
    }

    // Only t or f can start a boolean; the literal is then matched in full.
    Result<bool> deserialize_bool() {
        auto c = parse_whitespace();
        if (!c) return fail(peek_error(kEofValue));
        if (*c != 't' && *c != 'f') return fail(peek_invalid_type("a boolean"));
        bool value = *c == 't';
        eat();
        if (auto r = parse_ident(value ? "rue" : "alse"); !r) return fail(r.error());
        return value;
    }

    // ---- lists and records ----
    // Between elements: true when another element follows (its first byte is next).
    Result<bool> has_next_element(bool& first) {
        // The caller keeps first between calls: the first element needs no comma, later ones do.
        // Returns false at ] without consuming it, leaving that to end_seq; a comma followed by ]
        // is a trailing comma.
        auto c = parse_whitespace();
        if (!c) return fail(peek_error(kEofList));
        if (*c == ']') return false;
        if (first) {
            first = false;
            return true;
        }
        if (*c != ',') return fail(peek_error(kExpectedListCommaOrEnd));
        eat();
        auto after = parse_whitespace();
        if (!after) return fail(peek_error(kEofValue));
        if (*after == ']') return fail(peek_error(kTrailingComma));
        return true;
    }

    // Closes an array after its elements. When an array-form record has more elements than fields,
    // a comma then a value reports trailing characters and a comma then ] reports trailing comma.
    Result<> end_seq() {
        auto c = parse_whitespace();
        if (!c) return fail(peek_error(kEofList));
        if (*c == ']') {
            eat();
            return {};
        }
        if (*c == ',') {
            eat();
            auto after = parse_whitespace();
            if (after && *after == ']') return fail(peek_error(kTrailingComma));
        }
        return fail(peek_error(kTrailingCharacters));
    }

    // Consumes the closing brace that next_key stopped at.
    Result<> end_map() {
        auto c = parse_whitespace();
        if (!c) return fail(peek_error(kEofObject));
        if (*c == '}') {
            eat();
            return {};
        }
        return fail(peek_error(*c == ',' ? kTrailingComma : kTrailingCharacters));
    }

    // The next key of an object, or absent at its end.
    Result<std::optional<std::string>> next_key(bool& first) {
        // Returns an empty optional at } without consuming it. The first key may not be preceded
        // by a comma and later keys must be; after a comma, } is a trailing comma and end of input
        // reports EOF while parsing a value.
        auto c = parse_whitespace();
        if (!c) return fail(peek_error(kEofObject));
        if (*c == '}') return std::optional<std::string>{};
        if (*c == ',' && !first) {
            eat();
            c = parse_whitespace();
        } else if (first) {
            first = false;
        } else {
            return fail(peek_error(kExpectedObjectCommaOrEnd));
        }
        if (!c) return fail(peek_error(kEofValue));
        if (*c == '}') return fail(peek_error(kTrailingComma));
        if (*c != '"') return fail(peek_error(kKeyMustBeString));
        eat();
        auto key = parse_str();
        if (!key) return fail(key.error());
        return std::optional<std::string>{std::move(*key)};
    }

    Result<> parse_object_colon() {
        auto c = parse_whitespace();
        if (!c) return fail(peek_error(kEofObject));
        if (*c != ':') return fail(peek_error(kExpectedColon));
        eat();
        return {};
    }

    // Reads the files array element by element into OwnedFile records; end_seq runs even after a
    // failed element, and its problem is reported only when the elements read cleanly.
    Result<std::vector<OwnedFile>> deserialize_files() {
        auto c = parse_whitespace();
        if (!c) return fail(peek_error(kEofValue));
        if (*c != '[') return fail(peek_invalid_type("a sequence"));
        eat();
        std::vector<OwnedFile> files;
        auto visit = [&]() -> Result<> {
            bool first = true;
            for (;;) {
                auto more = has_next_element(first);
                if (!more) return fail(more.error());
                if (!*more) return {};
                OwnedFile f;
                if (auto r = deserialize_record(Record::owned_file, &f); !r) return r;
                files.push_back(std::move(f));
            }
        };
        // end_seq runs before fix, so an unpositioned problem from an element is placed where
        // end_seq stopped.
        auto ret = visit();
        auto end = end_seq();
        if (!ret) return fail(fix(ret.error()));
        if (!end) return fail(fix(end.error()));
        return files;
    }

    // A record of one of the three kinds, in object or array form, into `*out`.
    Result<> deserialize_record(Record kind, void* out) {
        auto c = parse_whitespace();
        if (!c) return fail(peek_error(kEofValue));
        Result<> ret;
        Result<> end;
        if (*c == '[') {
            eat();
            ret = visit_fields(kind, out, false);
            end = end_seq();
        } else if (*c == '{') {
            eat();
            ret = visit_fields(kind, out, true);
            end = end_map();
        } else {
            return fail(peek_invalid_type(record_name(kind)));
        }
        if (!ret) return fail(fix(ret.error()));
        if (!end) return fail(fix(end.error()));
        return {};
    }

    // The type names used in messages, as in invalid type: string "x", expected struct OwnedFile.
    static std::string_view record_name(Record kind) {
        switch (kind) {
            case Record::manifest: return "struct Manifest";
            case Record::owned_file: return "struct OwnedFile";
            case Record::owned_shortcuts: return "struct OwnedShortcuts";
        }
        return "struct";
    }

    // The order here is the array-form order and the index read_field switches on; both must
    // change together.
    static std::vector<std::string_view> field_names(Record kind) {
        switch (kind) {
            case Record::manifest: return {"schema", "product", "version", "files", "shortcuts", "language_created"};
            case Record::owned_file: return {"path", "size", "sha256"};
            case Record::owned_shortcuts: return {"start_menu", "desktop"};
        }
        return {};
    }

    // Reads field `index` of a record into `*out`.
    Result<> read_field(Record kind, void* out, std::size_t index) {
        // On failure the slot is left as it was; on success the value is moved in.
        auto store = [](auto r, auto& slot) -> Result<> {
            if (!r) return fail(r.error());
            slot = std::move(*r);
            return {};
        };
        if (kind == Record::manifest) {
            auto& m = *static_cast<Manifest*>(out);
            switch (index) {
                case 0: {
                    // Bounded by UINT32_MAX first, so the narrowing cast cannot lose bits.
                    auto r = deserialize_unsigned(UINT32_MAX, "u32");
                    if (!r) return fail(r.error());
                    m.schema = static_cast<std::uint32_t>(*r);
                    return {};
                }
                case 1: return store(deserialize_string(), m.product);
                case 2: return store(deserialize_string(), m.version);
                case 3: return store(deserialize_files(), m.files);
                case 4: return deserialize_record(Record::owned_shortcuts, &m.shortcuts);
                // Index 5, language_created, the only field the manifest may omit.
                default: return store(deserialize_bool(), m.language_created);
            }
        }
        if (kind == Record::owned_file) {
            auto& f = *static_cast<OwnedFile*>(out);
            switch (index) {
                case 0: return store(deserialize_string(), f.path);
                case 1: return store(deserialize_unsigned(UINT64_MAX, "u64"), f.size);
                default: return store(deserialize_string(), f.sha256);
            }
        }
        // Any other kind is OwnedShortcuts: index 0 is start_menu, anything else desktop.
        auto& s = *static_cast<OwnedShortcuts*>(out);
        return store(deserialize_bool(), index == 0 ? s.start_menu : s.desktop);
    }

    Result<> visit_fields(Record kind, void* out, bool object_form) {
        const auto names = field_names(kind);
        // Only the manifest's last field may be left out; it then reads as false.
        const std::size_t required = kind == Record::manifest ? names.size() - 1 : names.size();
        // Array form reads fields by position; running out early is an invalid length unless every
        // required field was read, so a two-element OwnedFile array gives invalid length 2,
        // expected struct OwnedFile with 3 elements. After the last field the loop stops and
        // end_seq judges what remains.
        if (!object_form) {
            bool first = true;
            for (std::size_t k = 0; k < names.size(); ++k) {
                auto more = has_next_element(first);
                if (!more) return fail(more.error());
                if (!*more) {
                    if (k >= required) return {};
                    return fail(Error{"invalid length " + std::to_string(k) + ", expected " +
                                      std::string(record_name(kind)) + " with " + std::to_string(names.size()) +
                                      " elements"});
                }
                if (auto r = read_field(kind, out, k); !r) return r;
            }
            return {};
        }
        // Object form: keys may come in any order; seen marks each known field once it has been
        // read.
        std::vector<bool> seen(names.size(), false);
        bool first = true;
        for (;;) {
            auto key = next_key(first);
            if (!key) return fail(key.error());
            if (!*key) break;
            std::size_t index = 0;
            while (index < names.size() && names[index] != **key) ++index;
            // Unknown keys are accepted and their values skipped after a full syntax check;
            // repeats of unknown keys are not tracked.
            if (index == names.size()) {
                if (auto r = parse_object_colon(); !r) return r;
                if (auto r = ignore_value(); !r) return r;
                continue;
            }
            // A known key seen twice fails before its colon is read; the Error is unpositioned, so
            // deserialize_record places it.
            if (seen[index]) return fail(Error{"duplicate field `" + std::string(names[index]) + "`"});
            if (auto r = parse_object_colon(); !r) return r;
            if (auto r = read_field(kind, out, index); !r) return r;
            seen[index] = true;
        }
        // Only the first missing required field in declaration order is reported.
        for (std::size_t k = 0; k < required; ++k)
            if (!seen[k]) return fail(Error{"missing field `" + std::string(names[k]) + "`"});
        return {};
    }

    // Non-owning view of the whole input.
    std::string_view m_in;
    // Index of the next byte to read; error() reports at this index and peek_error at the one
    // after, clamped to the input size.
    std::size_t m_pos = 0;
};

}  // namespace

std::expected<Manifest, std::string> parse_manifest_json(std::string_view bytes) {
    Parser parser(bytes);
    auto m = parser.parse();
    if (m) return std::move(*m);
    const Error& e = m.error();
    // An Error that never got a position is returned as its bare text.
    if (!e.positioned) return std::unexpected(e.text);
    return std::unexpected(e.text + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column));
}

}  // namespace zarvo

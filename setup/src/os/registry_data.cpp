// Conversions between RegValue and the registry's stored form, shared by every backend.
#include "os/registry_data.hpp"

#include <limits>

#include "os/text.hpp"

namespace zarvo::os {

namespace {

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A valid pair is skipped as one unit by the extra ++i; a high surrogate at the end or before a
// non-low unit, or a lone low surrogate, is unpaired.
bool has_unpaired_surrogate(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (is_high_surrogate(s[i])) {
            if (i + 1 == s.size() || !is_low_surrogate(s[i + 1])) return true;
            ++i;
        } else if (is_low_surrogate(s[i])) {
            return true;
        }
    }
    return false;
}

// Units are little-endian byte pairs; an odd last byte is ignored. Trailing NULs are dropped, so
// bytes 41 00 42 00 00 00 give "AB".
IoResult<RegValue> decode_string(std::span<const std::uint8_t> data) {
    std::u16string units;
    units.reserve(data.size() / 2);
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    // Unpaired surrogates fail with no_unicode_translation rather than being replaced.
    if (has_unpaired_surrogate(units)) return io_fail(registry_error(reg_error::no_unicode_translation));
    return RegValue::string(text::from_utf16(units));
}

IoResult<RegValue> decode_dword(std::span<const std::uint8_t> data) {
    // Sizes above 8 give more_data, other sizes except 4 give invalid_data: 9 bytes is more_data,
    // 8 is invalid_data.
    if (data.size() > 8) return io_fail(registry_error(reg_error::more_data));
    if (data.size() != 4) return io_fail(registry_error(reg_error::invalid_data));
    // Little-endian: bytes 01 02 00 00 give 513.
    const std::uint32_t n = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                            static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    return RegValue::dword(n);
}

// RegSetValueExW takes the data size as a DWORD.
bool fits_registry(std::size_t size) { return size <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

// Code 2 gives 0x80070002.
IoError registry_error(std::int32_t win32_code) { return IoError::from_os(hresult_from_win32(win32_code)); }

IoResult<RegValue> decode_reg_data(std::uint32_t type, std::span<const std::uint8_t> data) {
    switch (type) {
        case reg_type::sz:
        case reg_type::expand_sz: return decode_string(data);
        case reg_type::dword: return decode_dword(data);
        // Every other type becomes Binary, and encoding writes it back as reg_type::binary, so the
        // original type number is not kept.
        default: return RegValue::binary(std::vector<std::uint8_t>(data.begin(), data.end()));
    }
}

IoResult<EncodedRegValue> encode_reg_value(const RegValue& value) {
    EncodedRegValue out;
    if (const auto* s = std::get_if<RegValue::String>(&value.v)) {
        const std::u16string units = text::to_utf16(s->text);
        // The size counts the terminating NUL: (units + 1) * 2 bytes.
        if (!fits_registry((units.size() + 1) * 2)) return io_fail(registry_error(reg_error::invalid_data));
        out.type = reg_type::sz;
        out.data.reserve((units.size() + 1) * 2);
        for (char16_t c : units) {
            out.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
            out.data.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        // Two zero bytes end the string; decode_string strips them again.
        out.data.push_back(0);
        out.data.push_back(0);
    } else if (const auto* d = std::get_if<RegValue::Dword>(&value.v)) {
        out.type = reg_type::dword;
        for (int shift = 0; shift < 32; shift += 8) out.data.push_back(static_cast<std::uint8_t>(d->value >> shift));
    } else {
        // Binary is the only remaining alternative, so std::get cannot throw.
        const auto& bytes = std::get<RegValue::Binary>(value.v).bytes;
        if (!fits_registry(bytes.size())) return io_fail(registry_error(reg_error::invalid_data));
        out.type = reg_type::binary;
        out.data = bytes;
    }
    return out;
}

}  // namespace zarvo::os

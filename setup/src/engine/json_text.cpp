/*
 * Builds JSON text by appending to a string. append_json_string quotes and escapes one value, and
 * CompactJsonObject adds members in call order: each adder writes its key through key() and then
 * its value into the one buffer that the constructor opened with "{". finish closes the brace and
 * moves the buffer out, so it must be the last call and works only on an rvalue.
 */
#include "engine/json_text.hpp"

#include "os/text.hpp"

namespace zarvo {

void append_json_string(std::string& out, std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Escaping walks the repaired copy, so any replacement character reaches the loop as ordinary
    // bytes of 0x80 and above.
    const std::string valid = text::lossy(raw);
    out.push_back('"');
    for (char c : valid) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xF]);
                } else {
                    // Bytes from 0x20 up go out unchanged, DEL and every byte of a multi-byte
                    // UTF-8 sequence among them.
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void CompactJsonObject::key(std::string_view name) {
    // m_first turns false after the first member, so a comma goes before every member but the
    // first: adding a and then b gives {"a":…,"b":…}.
    if (!m_first) m_out.push_back(',');
    m_first = false;
    append_json_string(m_out, name);
    m_out.push_back(':');
}

void CompactJsonObject::string(std::string_view name, std::string_view value) {
    key(name);
    append_json_string(m_out, value);
}

void CompactJsonObject::number(std::string_view name, std::uint64_t value) {
    key(name);
    m_out += std::to_string(value);
}

void CompactJsonObject::numbers(std::string_view name, std::span<const std::uint32_t> values) {
    key(name);
    m_out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) m_out.push_back(',');
        m_out += std::to_string(values[i]);
    }
    m_out.push_back(']');
}

void CompactJsonObject::boolean(std::string_view name, bool value) {
    key(name);
    m_out += value ? "true" : "false";
}

void CompactJsonObject::null(std::string_view name) {
    key(name);
    m_out += "null";
}

void CompactJsonObject::strings(std::string_view name, std::span<const std::string> values) {
    key(name);
    m_out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) m_out.push_back(',');
        append_json_string(m_out, values[i]);
    }
    m_out.push_back(']');
}

void CompactJsonObject::raw(std::string_view name, std::string_view json) {
    key(name);
    // Appended without any check, so the caller must pass well-formed JSON or the whole object's
    // text breaks.
    m_out += json;
}

// The buffer is moved out, which leaves the object unusable; the && qualifier limits the call to a
// temporary or moved object.
std::string CompactJsonObject::finish() && {
    m_out.push_back('}');
    return std::move(m_out);
}

}  // namespace zarvo

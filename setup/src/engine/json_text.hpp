#pragma once
// The engine's own JSON writer, for the texts whose exact bytes are fixed: the compact
// objects handed to the page and the manifest file. Reading JSON is nlohmann/json's job.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarvo {

// Appends `text` as a JSON string: quotes, standard escapes for the quote, the backslash
// and control characters, everything else as UTF-8 (invalid UTF-8 becomes U+FFFD, so
// that the text always reads back).
void append_json_string(std::string& out, std::string_view text);

// One compact JSON object (no white space), its members in the order they are added:
// {"ok":true,"dir":"C:\\Zarvo","freeBytes":null}.
class CompactJsonObject {
public:
    CompactJsonObject() : m_out("{") {}

    void string(std::string_view name, std::string_view value);
    void number(std::string_view name, std::uint64_t value);
    void numbers(std::string_view name, std::span<const std::uint32_t> values);
    void boolean(std::string_view name, bool value);
    void null(std::string_view name);
    // An array of JSON strings.
    void strings(std::string_view name, std::span<const std::string> values);
    // A value that is JSON text already (a nested object, a number written elsewhere).
    void raw(std::string_view name, std::string_view json);

    // The object's text, closed.
    std::string finish() &&;

private:
    // The separator, the member's name and the colon; its value follows.
    void key(std::string_view name);

    std::string m_out;
    bool m_first = true;
};

}  // namespace zarvo

#pragma once
// The text of a string the page posted, as the web engine hands it over in JSON form. An
// engine that gives the posted string itself as a NUL-terminated C string cuts it at its
// first NUL, and the rest of the message would never reach the bridge; the JSON form
// writes a NUL as an escape, so the whole text comes through.
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::shell {

// Decodes `json`, one JSON string literal with optional white space around it, into its
// text as UTF-8, NUL characters included, in one pass. An unpaired surrogate, escaped or
// not, becomes U+FFFD. Anything that is not exactly one string literal (another JSON
// value, a broken escape, a bare control character, text after the closing quote) gives
// nothing.
std::optional<std::string> text_of_json_string(std::u16string_view json);

}  // namespace zarvo::shell

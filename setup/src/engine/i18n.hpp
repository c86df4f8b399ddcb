#pragma once
// The built-in dictionaries and the choice of language. Every text the user sees is
// looked up here by key; nothing is cached, so every lookup parses the language's JSON
// text anew (only a handful of native lookups happen in a run).
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/registry.hpp"

namespace zarvo {

// One row of the built-in language table.
struct LanguageEntry {
    std::string_view code;             // two lower-case ASCII letters
    std::string_view name;             // the language's own name for itself
    std::string_view dictionary_text;  // the dictionary as UTF-8 JSON
};

// The table in the order of the page's language menu: "ru", then "en".
std::span<const LanguageEntry> language_table();

inline constexpr std::string_view kFallbackLanguage = "en";

// Key to text, ordered by the UTF-8 bytes of the key.
using Dictionary = std::map<std::string, std::string>;

// Parses one dictionary text: a single JSON object whose values are all strings, with
// only spaces, tabs, line feeds and carriage returns around it. A key given twice keeps
// its later value. The error is the message that `dictionary` dies with.
std::expected<Dictionary, std::string> parse_dictionary(std::string_view json);

// The whole dictionary of the row whose code equals `code` exactly, else of "en".
// A built-in dictionary that does not parse is a fatal error.
Dictionary dictionary(std::string_view code);

// The text of `key` in language `code`, placeholders unfilled; the key itself when the
// dictionary lacks it (the other language is not consulted).
std::string tr(std::string_view code, std::string_view key);

// The table's own code for a code typed or stored in any letter case with white space
// around it; absent when no row matches (regional codes such as "ru-RU" do not).
std::optional<std::string_view> find_language(std::string_view text);

// The "Language" value under "Software\Zarvo" when it names a language of the table,
// else display_language(). Never fails.
std::string_view initial_language(const RegistryBackend& registry);

// "ru" when the primary language of the Windows display language is Russian, else "en".
std::string_view display_language();
// The same decision for a given language identifier (LANGID).
std::string_view display_language_of(std::uint16_t langid);

// Whole mebibytes, a remainder counting as one more, as decimal digits ("0" for 0).
std::string size_mb(std::uint64_t bytes);

// One "{name}" placeholder and the text that replaces it.
struct Placeholder {
    std::string_view name;  // without the braces
    std::string_view value;
};

// Replaces, for each value in the given order, every "{name}" by the value's text; a
// placeholder that is not supplied stays as it is. No escaping, no formatting.
std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> values);

}  // namespace zarvo

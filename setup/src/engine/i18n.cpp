/*
 * Holds the built-in dictionaries as linked-in byte ranges viewed as text. language_table lists
 * them. dictionary picks a row by exact code, falling back to "en", and parses it on every call
 * through parse_dictionary; a broken built-in text ends the process through fatal. tr reads one
 * key from that result. find_language and initial_language map typed or stored codes onto the
 * table's codes, with the display language as the default. size_mb and fill_placeholders prepare
 * values for the texts.
 */
#include "engine/i18n.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "engine/fatal.hpp"
#include "os/env.hpp"
#include "os/text.hpp"

extern "C" const unsigned char zarvo_res_i18n_en[], zarvo_res_i18n_en_end[];
extern "C" const unsigned char zarvo_res_i18n_ru[], zarvo_res_i18n_ru_end[];

namespace zarvo {
namespace {

// The length is the distance between the start and end symbols of the linked-in data.
std::string_view embedded(const unsigned char* begin, const unsigned char* end) {
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

// The messages that fatal writes; the first one is followed by the parser's reason.
constexpr std::string_view kDictionaryBroken = "словарь — корректный JSON";
constexpr std::string_view kFallbackMissing = "запасной язык есть в списке";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

constexpr std::uint16_t kPrimaryLanguageMask = 0x3FF;
constexpr std::uint16_t kLangRussian = 0x19;

constexpr std::uint64_t kMebibyte = 1024 * 1024;

}  // namespace

std::span<const LanguageEntry> language_table() {
    // A function-local static, built on first use. The span and the string_views it hands out
    // therefore stay valid for the whole run.
    static const std::array<LanguageEntry, 2> table = {{
        {"ru", "Русский", embedded(zarvo_res_i18n_ru, zarvo_res_i18n_ru_end)},
        {"en", "English", embedded(zarvo_res_i18n_en, zarvo_res_i18n_en_end)},
    }};
    return table;
}

std::expected<Dictionary, std::string> parse_dictionary(std::string_view json) {
    auto broken = [](std::string_view why) {
        return std::unexpected(std::string{kDictionaryBroken} + ": " + std::string{why});
    };
    // The JSON parser skips a byte-order mark by itself; the stored texts have none, and
    // only plain white space may surround the object.
    if (json.starts_with(kUtf8Bom)) return broken("unexpected byte-order mark");
    nlohmann::json doc;
    try {
        // Invalid JSON or text after the object throws, and the catch turns that into the error
        // message.
        doc = nlohmann::json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::exception& e) {
        return broken(e.what());
    }
    if (!doc.is_object()) return broken(std::string{"expected an object, found "} + doc.type_name());
    Dictionary map;
    for (const auto& [key, value] : doc.items()) {
        if (!value.is_string()) return broken("the value of \"" + key + "\" is not a string");
        map.insert_or_assign(key, value.get<std::string>());
    }
    return map;
}

Dictionary dictionary(std::string_view code) {
    std::span<const LanguageEntry> table = language_table();
    const LanguageEntry* row = nullptr;
    for (const LanguageEntry& entry : table) {
        // Case-sensitive, so "RU" matches nothing here; find_language is the path for user input.
        if (entry.code == code) { row = &entry; break; }
    }
    if (!row) {
        for (const LanguageEntry& entry : table) {
            if (entry.code == kFallbackLanguage) { row = &entry; break; }
        }
    }
    // Reached only when the table itself lacks the fallback row.
    if (!row) fatal(kFallbackMissing);
    std::expected<Dictionary, std::string> parsed = parse_dictionary(row->dictionary_text);
    if (!parsed) fatal(parsed.error());
    return std::move(*parsed);
}

std::string tr(std::string_view code, std::string_view key) {
    Dictionary dict = dictionary(code);
    auto it = dict.find(std::string{key});
    // For example, tr("ru", "x.y") gives "x.y" when the Russian dictionary has no such key.
    return it != dict.end() ? std::move(it->second) : std::string{key};
}

std::optional<std::string_view> find_language(std::string_view text) {
    // For example, " RU\n" trims to "RU", matches "ru" and returns the table's own static view.
    std::string_view code = text::trim_white_space(text);
    for (const LanguageEntry& entry : language_table()) {
        if (text::ascii_iequals(code, entry.code)) return entry.code;
    }
    return std::nullopt;
}

std::string_view initial_language(const RegistryBackend& registry) {
    // A missing or unrecognised value falls through to the display language.
    if (std::optional<std::string> stored = registry.read_string(R"(Software\Zarvo)", "Language")) {
        if (std::optional<std::string_view> code = find_language(*stored)) return *code;
    }
    return display_language();
}

std::string_view display_language() { return display_language_of(os::user_ui_language()); }

std::string_view display_language_of(std::uint16_t langid) {
    // The mask keeps the primary-language bits: 0x0419 & 0x3FF is 0x19, which gives "ru".
    return (langid & kPrimaryLanguageMask) == kLangRussian ? "ru" : "en";
}

std::string size_mb(std::uint64_t bytes) {
    // 1 byte gives "1", exactly 2 MiB gives "2", and 2 MiB plus one byte gives "3".
    return std::to_string(bytes / kMebibyte + (bytes % kMebibyte != 0 ? 1 : 0));
}

std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> values) {
    std::string out{text};
    for (const Placeholder& p : values) {
        // Appended, not "{" + name + "}": GCC 12 reports a false -Wrestrict for that at -O2.
        std::string pattern = "{";
        pattern += p.name;
        pattern += '}';
        // Scan forward past each inserted value, so a value holding its own placeholder
        // is not expanded again.
        for (std::size_t at = out.find(pattern); at != std::string::npos; at = out.find(pattern, at + p.value.size())) {
            out.replace(at, pattern.size(), p.value);
        }
    }
    return out;
}

}  // namespace zarvo

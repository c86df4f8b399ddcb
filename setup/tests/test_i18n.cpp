/*
 * Tests for the setup's language layer: the two-row language table, the stored JSON dictionaries
 * and their exact byte layout, parsing, `tr` lookups with fallbacks, language-code matching, the
 * display language from a LANGID, the initial language read from the registry, `size_mb` rounding,
 * placeholder filling and the fatal exit. The helpers read a dictionary's raw text out of
 * `language_table`. They re-render it in the stored layout so it can be compared byte for byte,
 * and they collect placeholders so the two languages can be compared. Off Windows, some tests set
 * `ZARVO_UI_LANGUAGE` through a scoped guard, so `display_language` results depend on that guard
 * being alive at the call.
 */
#include "engine/i18n.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/context.hpp"
#include "engine/errors.hpp"
#include "engine/fatal.hpp"
#include "engine/paths.hpp"
#include "os/registry.hpp"
#include "support/host.hpp"

namespace zarvo {
namespace {

// Scans the table for an exact code match. An unknown code records a non-fatal failure and returns
// an empty view, so the calling test goes on to its own checks.
std::string_view dictionary_text(std::string_view code) {
    for (const LanguageEntry& entry : language_table()) {
        if (entry.code == code) return entry.dictionary_text;
    }
    ADD_FAILURE() << "no row " << code;
    return {};
}

// Members of a stored dictionary in the order the file lists them.
std::vector<std::pair<std::string, std::string>> members_in_file_order(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    // ordered_json keeps members in the order the file lists them, which a sorted object would
    // lose; `get<std::string>` throws on any member that is not a string.
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
    for (const auto& [key, value] : doc.items()) {
        out.emplace_back(key, value.get<std::string>());
    }
    return out;
}

// The first key of every group after the first; a blank line stands before each.
const std::set<std::string> kGroupHeads = {
    "meta.version",  "welcome.fresh.title", "action.install", "card.folder",       "dir.noWrite",
    "path.empty",    "progress.install",    "done.install.title", "running.title", "failed.title",
    "uninstall.title", "error.invalidPath", "native.title",   "silent.installed",
};

// The stored layout: one member per line indented by two spaces, a blank line between
// groups, texts in UTF-8 with JSON escapes only where JSON requires them.
std::string pretty_layout(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& [key, value] = members[i];
        // A blank line goes before any key listed in kGroupHeads, so the set decides exactly where
        // the stored file must have its empty lines.
        if (kGroupHeads.contains(key)) out += "\n";
        // The value is dumped with ensure_ascii off, so non-ASCII text such as Cyrillic stays raw
        // UTF-8 and only quotes, backslashes and control characters come out escaped.
        out += "  " + nlohmann::json(key).dump() + ": " + nlohmann::json(value).dump(-1, ' ', false);
        // The last member gets no comma, as JSON forbids a trailing one.
        out += i + 1 < members.size() ? ",\n" : "\n";
    }
    return out + "}\n";
}

std::vector<std::string> placeholders_of(const std::string& text) {
    // Only lowercase letters inside braces count, so "{Path}" or an unclosed "{path" are not
    // placeholders. Sorting makes the order irrelevant, but repeats still count: "{a}{a}" differs
    // from "{a}".
    static const std::regex placeholder(R"(\{[a-z]+\})");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it) {
        found.push_back(it->str());
    }
    std::ranges::sort(found);
    return found;
}

TEST(LanguageTable, RussianThenEnglish) {
    const auto table = language_table();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].code, "ru");
    EXPECT_EQ(table[0].name, "Русский");
    EXPECT_EQ(table[1].code, "en");
    EXPECT_EQ(table[1].name, "English");
}

TEST(Dictionaries, StoredTextsKeepTheirExactLayout) {
    const auto english = members_in_file_order(dictionary_text("en"));
    for (std::string_view code : {"en", "ru"}) {
        SCOPED_TRACE(code);
        [&] {  // a failed ASSERT ends this case only
            const std::string_view text = dictionary_text(code);
            EXPECT_EQ(text.find("\\u"), std::string_view::npos);
            const auto members = members_in_file_order(text);
            EXPECT_EQ(members.size(), 110u);
            // Re-rendering must reproduce the text exactly, which pins the indentation, the group
            // blank lines, the final newline and the escaping.
            EXPECT_EQ(pretty_layout(members), text);
            // The same keys in the same order as the English file.
            ASSERT_EQ(members.size(), english.size());
            for (std::size_t i = 0; i < members.size(); ++i) EXPECT_EQ(members[i].first, english[i].first) << i;
            ASSERT_TRUE(parse_dictionary(text).has_value());
            // The file has 110 members and the parsed dictionary has 110 entries, so no key is
            // repeated; a repeat would collapse into one entry.
            EXPECT_EQ(dictionary(code).size(), 110u);
        }();
    }
}

TEST(Dictionaries, BothLanguagesUseTheSamePlaceholders) {
    const Dictionary en = dictionary("en");
    const Dictionary ru = dictionary("ru");
    // Only English keys are walked here; the layout test already proves that both files list the
    // same keys.
    for (const auto& [key, text] : en) {
        if (!ru.contains(key)) {
            ADD_FAILURE() << "ru lacks " << key;
            continue;
        }
        EXPECT_EQ(placeholders_of(text), placeholders_of(ru.at(key))) << key;
    }
}

TEST(Dictionaries, HoldEveryKeyTheCodeLooksUp) {
    std::vector<std::string> keys = {"window.title", "window.titleUninstall", "native.title", "dir.pick",
                                     "silent.installed", "silent.uninstalled", "silent.payloadOk", "error.diskFull"};
    // The loop assumes PathProblem values run contiguously from 0 to insideData; a value placed
    // after insideData would not be covered. The same holds for Stage and finish below.
    for (int p = 0; p <= static_cast<int>(PathProblem::insideData); ++p) {
        keys.push_back("path." + std::string{path_problem_name(static_cast<PathProblem>(p))});
    }
    for (int s = 0; s <= static_cast<int>(Stage::finish); ++s) {
        keys.push_back("stage." + std::string{stage_name(static_cast<Stage>(s))});
    }
    // One value of each listed error kind, built only so that its key() can be collected.
    const SetupError errors[] = {
        SetupError::invalid_path(PathProblem::empty), SetupError::installed_elsewhere("C:\\x"),
        SetupError::zarvo_running({1}),               SetupError::no_write_access("C:\\x"),
        SetupError::not_enough_disk(1, 0),            SetupError::corrupt_payload(),
        SetupError::cancelled(),                      SetupError::file_locked("C:\\x"),
        SetupError::not_installed(),                  SetupError::already_running(),
        SetupError::io("files", "x"),
    };
    for (const SetupError& e : errors) keys.push_back(e.key());
    for (std::string_view code : {"en", "ru"}) {
        const Dictionary dict = dictionary(code);
        for (const std::string& key : keys) EXPECT_TRUE(dict.contains(key)) << code << " lacks " << key;
    }
}

TEST(Dictionaries, ParseAcceptsOnlyOneObjectOfStrings) {
    // Space, tab, CR and LF around the object are accepted, and the repeated "b" ends up as "2".
    const auto accepted = parse_dictionary(" \t\r\n{\"b\": \"1\", \"a\": \"x\", \"b\": \"2\"}\n\r\t ");
    ASSERT_TRUE(accepted.has_value()) << accepted.error();
    EXPECT_EQ(*accepted, (Dictionary{{"a", "x"}, {"b", "2"}}));  // a repeated key keeps its later value

    // Each of these must be refused: empty input, a top level that is not an object, a value that
    // is not a string, trailing text, two objects, a trailing comma, a UTF-8 byte-order mark, a
    // form feed (not JSON whitespace) and a byte that is not valid UTF-8.
    for (std::string_view bad : {"", "[]", "\"text\"", "{\"a\": 1}", "{\"a\": null}", "{\"a\": {\"b\": \"c\"}}",
                                 "{\"a\": [\"b\"]}", "{} x", "{}{}", "{\"a\": \"b\",}", "\xEF\xBB\xBF{}", "\f{}",
                                 "{\"a\": \"\xFF\"}"}) {
        const auto result = parse_dictionary(bad);
        if (result) {
            ADD_FAILURE() << bad << ": accepted";
            continue;
        }
        // Every refusal starts with the same prefix that the fatal test below prints.
        EXPECT_TRUE(result.error().starts_with("словарь — корректный JSON")) << bad << ": " << result.error();
    }
}

TEST(Tr, LooksUpOneLanguageWithTheKeyAsFallback) {
    struct Case {
        std::string_view code;
        std::string_view key;
        std::string_view text;
    };
    // Any code outside the table, including a different letter case or an empty code, falls back
    // to English. A key missing from the dictionary comes back as the key itself.
    const Case cases[] = {
        {"ru", "error.io", "Что-то пошло не так: {detail}"},
        {"ru", "window.title", "Установка Zarvo"},
        {"en", "window.title", "Zarvo Setup"},
        {"de", "window.title", "Zarvo Setup"},  // outside the table: English
        {"RU", "window.title", "Zarvo Setup"},  // the code match is exact
        {"", "window.title", "Zarvo Setup"},
        {"en", "path.notAbsolute", "Enter a full path, such as D:\\Games\\Zarvo."},
        {"ru", "welcome.fresh.title", "Играй с друзьями\nчерез интернет."},
        {"en", "error.corruptPayload",
         "Download setup again from zarvo.app. This file was changed or didn't download completely."},
        {"en", "no.such.key", "no.such.key"},
        {"ru", "Window.Title", "Window.Title"},  // keys are case-sensitive
        {"ru", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tr(c.code, c.key), c.text) << c.code << " " << c.key;
}

TEST(FindLanguage, MatchesTableCodesInAnyCase) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> code;
    };
    // Whitespace is trimmed, including the non-ASCII no-break space and ideographic space, and
    // case is ignored. Otherwise the match is whole: "ru-RU", "rus", "e" and "r u" all fail.
    const Case cases[] = {
        {" RU\t", "ru"}, {"En", "en"}, {"\u00A0en\u3000", "en"}, {"ru", "ru"},
        {"ru-RU", std::nullopt}, {"", std::nullopt}, {"de", std::nullopt}, {"r u", std::nullopt},
        {"e", std::nullopt}, {"rus", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::string_view> got = find_language(c.text);
        EXPECT_EQ(got, c.code) << '"' << c.text << '"';
        // The code handed out is the table's own text, alive for the whole run.
        if (got) {
            // Comparing data pointers proves that the returned view points into the table's
            // storage rather than into c.text, so it outlives the input.
            EXPECT_TRUE(std::ranges::any_of(language_table(),
                                            [&](const LanguageEntry& e) { return e.code.data() == got->data(); }));
        }
    }
}

TEST(DisplayLanguage, RussianForEveryRussianSublanguageOnly) {
    struct Case {
        std::uint16_t langid;
        std::string_view code;
    };
    // Only the primary-language bits decide. For example, 0xFC19 carries other sublanguage bits
    // and still gives "ru", while 0x0000 and every other primary language give "en".
    const Case cases[] = {
        {0x0419, "ru"}, {0x0819, "ru"}, {0x0019, "ru"}, {0xFC19, "ru"},
        {0x0422, "en"}, {0x0409, "en"}, {0x0407, "en"}, {0x0000, "en"},
        {0x041A, "en"}, {0x0418, "en"},
    };
    for (const Case& c : cases) EXPECT_EQ(display_language_of(c.langid), c.code) << std::hex << c.langid;
}

#ifndef _WIN32
// The twin reads the display language from ZARVO_UI_LANGUAGE; Windows asks the system.
struct UiLanguageEnv : test::ScopedEnv {
    explicit UiLanguageEnv(const char* langid) : ScopedEnv("ZARVO_UI_LANGUAGE", langid) {}
};

TEST(DisplayLanguage, FollowsTheUserUiLanguage) {
    {
        // The inner block ends the Russian guard before the second guard is made, so each call
        // sees only one value.
        UiLanguageEnv russian("0x0819");
        EXPECT_EQ(display_language(), "ru");
    }
    UiLanguageEnv ukrainian("0x0422");
    EXPECT_EQ(display_language(), "en");
}
#endif

TEST(InitialLanguage, StoredLanguageElseDisplayLanguage) {
#ifndef _WIN32
    // A Russian display language, so that falling through is told apart from "en".
    UiLanguageEnv russian("0x0419");
    // With a Russian fallback, a case that wrongly falls through cannot pass by coinciding with an
    // expected "en".
    ASSERT_EQ(display_language(), "ru");
#endif
    const std::string_view fallback = display_language();
    struct Case {
        std::optional<RegValue> stored;
        std::string_view expected;
    };
    // Only a string value counts, trimmed and matched without case. A DWORD, binary data, an
    // unmatched string or a missing value all yield the display language.
    const Case cases[] = {
        {RegValue::string("EN"), "en"},
        {RegValue::string(" ru\n"), "ru"},
        {RegValue::string("en"), "en"},
        {RegValue::string("uk"), fallback},
        {RegValue::string(""), fallback},
        {RegValue::string("en-US"), fallback},
        {RegValue::dword(0x19), fallback},
        {RegValue::binary({'e', 'n'}), fallback},
        {std::nullopt, fallback},
    };
    for (const Case& c : cases) {
        // Pointer subtraction gives the index of the case within the array.
        SCOPED_TRACE("case " + std::to_string(&c - cases));
        // A fresh in-memory registry for each case keeps one case's stored value out of the next.
        const std::shared_ptr<RegistryBackend> registry = make_memory_registry();
        // If storing fails, the case is skipped rather than silently run against an empty
        // registry.
        if (c.stored && !registry->set_value(R"(Software\Zarvo)", "Language", *c.stored)) {
            ADD_FAILURE() << "the value was not stored";
            continue;
        }
        EXPECT_EQ(initial_language(*registry), c.expected) << c.expected;
    }

    // Only the "Language" value of that very key counts.
    const std::shared_ptr<RegistryBackend> elsewhere = make_memory_registry();
    ASSERT_TRUE(elsewhere->set_value(R"(Software\Zarvo\Zarvo)", "Language", RegValue::string("en")));
    ASSERT_TRUE(elsewhere->set_value(R"(Software\Zarvo)", "Installer Language", RegValue::string("en")));
    // Both writes miss, one by a subkey and one by a differently named value, so the fallback is
    // expected.
    EXPECT_EQ(initial_language(*elsewhere), fallback);
}

TEST(SizeMb, RoundsUpToWholeMebibytes) {
    struct Case {
        std::uint64_t bytes;
        std::string_view text;
    };
    // Rounding is upward: 1'048'577 bytes is just over 1 MiB and gives "2", and 32'462'848 is
    // about 30.96 MiB and gives "31".
    const Case cases[] = {
        {0, "0"},
        {1, "1"},
        {1'048'575, "1"},
        {1'048'576, "1"},
        {1'048'577, "2"},
        {32'462'848, "31"},
        {16'777'216, "16"},
        {UINT64_MAX, "17592186044416"},  // 2^44, without overflowing
    };
    for (const Case& c : cases) EXPECT_EQ(size_mb(c.bytes), c.text) << c.bytes;
}

TEST(FillPlaceholders, ReplacesEveryOccurrenceInTheCallersOrder) {
    // Pairs are applied in the given order, each replacing every occurrence; "{free}" has no pair
    // and stays.
    EXPECT_EQ(fill_placeholders("Zarvo {version} installed: {path}", {{"version", "1.0.1"}, {"path", "C:\\Игры"}}),
              "Zarvo 1.0.1 installed: C:\\Игры");
    EXPECT_EQ(fill_placeholders("{need} and {need}, {free}", {{"need", "5"}}), "5 and 5, {free}");
    EXPECT_EQ(fill_placeholders("no placeholder", {{"path", "x"}}), "no placeholder");
    EXPECT_EQ(fill_placeholders("{Path} {path", {{"path", "x"}}), "{Path} {path");
    // No escaping: a value is inserted as it is, and a later value may fill a
    // placeholder that an earlier value brought in.
    EXPECT_EQ(fill_placeholders("{detail}", {{"detail", "a {detail} b"}}), "a {detail} b");
    // The first pair turns "{a}" into "{b}", and the second then fills it; in "{b}{a}" below, both
    // become "B" the same way.
    EXPECT_EQ(fill_placeholders("{a}", {{"a", "{b}"}, {"b", "B"}}), "B");
    EXPECT_EQ(fill_placeholders("{b}{a}", {{"a", "{b}"}, {"b", "B"}}), "BB");
    EXPECT_EQ(fill_placeholders("{size} MB", {{"size", ""}}), " MB");
}

TEST(FatalDeathTest, EndsTheProcessWithCode101AndTheMessage) {
    // EXPECT_EXIT runs the call in a child process; the third argument is matched as a regular
    // expression against that process's stderr.
    EXPECT_EXIT(fatal("словарь — корректный JSON: boom"), ::testing::ExitedWithCode(kFatalExitCode),
                "словарь — корректный JSON: boom");
}

}  // namespace
}  // namespace zarvo

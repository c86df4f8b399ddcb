/*
 * Checks the install manifest in both directions. manifest_json writes one fixed, indented layout,
 * and write_manifest stores exactly that text in a named file. parse_manifest reads a record
 * either as an object, with keys in any order and unknown keys skipped, or as an array of five or
 * six elements, with each file entry in either form. Any fault is returned as invalid_data with a
 * message giving line and column. A product or schema that does not match is refused before any
 * file path is checked, and paths that could leave the install folder are refused after that.
 * read_manifest takes a folder, reports a missing file as no manifest and refuses a file that is
 * too large.
 */
#include "engine/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "os/fs.hpp"
#include "support/test_machine.hpp"

namespace zarvo {
namespace {

// Digests are just text to the manifest: the layout test uses 64-character strings, while reading
// accepts "ab" or an empty string as well.
const std::string kDigestA(64, 'a');
const std::string kDigestB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Manifest typical_manifest() {
    // The arguments are version, file list, then the start-menu and desktop flags, as the expected
    // layout shows; language_created starts false and is set afterwards.
    Manifest m = Manifest::create("1.0.1", {{"Zarvo.exe", 32462848, kDigestA}, {"uninstall.exe", 1234567, kDigestB}},
                                  true, false);
    m.language_created = true;
    return m;
}

TEST(ManifestWrite, TypicalInstallHasTheExactLayout) {
    // Keys come in a fixed order with two-space indentation, language_created is written last, and
    // there is no final newline.
    const std::string expected =
        "{\n"
        "  \"schema\": 1,\n"
        "  \"product\": \"Zarvo\",\n"
        "  \"version\": \"1.0.1\",\n"
        "  \"files\": [\n"
        "    {\n"
        "      \"path\": \"Zarvo.exe\",\n"
        "      \"size\": 32462848,\n"
        "      \"sha256\": \"" + kDigestA + "\"\n"
        "    },\n"
        "    {\n"
        "      \"path\": \"uninstall.exe\",\n"
        "      \"size\": 1234567,\n"
        "      \"sha256\": \"" + kDigestB + "\"\n"
        "    }\n"
        "  ],\n"
        "  \"shortcuts\": {\n"
        "    \"start_menu\": true,\n"
        "    \"desktop\": false\n"
        "  },\n"
        "  \"language_created\": true\n"
        "}";
    EXPECT_EQ(manifest_json(typical_manifest()), expected);
}

TEST(ManifestWrite, EmptyListAndEscapes) {
    // The version mixes a quote, non-ASCII text, a backslash, a newline, the control character
    // 0x01 and DEL.
    Manifest m = Manifest::create("1.0.1-\"β\"\\\n\x01\x7f", {}, false, true);
    EXPECT_EQ(m.schema, 1u);
    EXPECT_EQ(m.product, "Zarvo");
    EXPECT_FALSE(m.language_created);
    const std::string json = manifest_json(m);
    EXPECT_NE(json.find("\n  \"files\": [],\n"), std::string::npos) << json;
    EXPECT_NE(json.find("\"version\": \"1.0.1-\\\"β\\\"\\\\\\n\\u0001\x7f\","), std::string::npos) << json;
}

// A manifest on one line in array form, with the given pieces.
std::string array_form(std::string_view files, std::string_view shortcuts = "[true,false]") {
    // Builds the five-element array form: schema, product, version, files, shortcuts; a sixth
    // element would be language_created.
    return "[1,\"Zarvo\",\"1.0.1\"," + std::string(files) + "," + std::string(shortcuts) + "]";
}

TEST(ManifestRead, AcceptsEveryFormOfTheSameRecord) {
    Manifest expected = Manifest::create("1.0.1", {{"Zarvo.exe", 7, "ab"}, {"bin/tool.exe", 0, ""}}, true, false);
    Manifest with_language = expected;
    with_language.language_created = true;

    struct Case {
        std::string_view name;
        std::string json;
        const Manifest* want;
    };
    // The first and last cases omit language_created and so must equal the record where it is
    // false; the other two set it true.
    const Case cases[] = {
        {"object form without language_created",
         R"({"schema":1,"product":"Zarvo","version":"1.0.1","files":[{"path":"Zarvo.exe","size":7,"sha256":"ab"},)"
         R"({"path":"bin/tool.exe","size":0,"sha256":""}],"shortcuts":{"start_menu":true,"desktop":false}})",
         &expected},
        {"keys in another order, unknown keys of every kind",
         " \r\n\t{\"extra\": {\"a\": [1, -2.5e3, {\"b\": null}], \"\\u00e9\\\"\": \"\\ud83d\"}, \"language_created\": true,"
         "\"shortcuts\":{\"desktop\":false,\"x\":[[[]]],\"start_menu\":true},\"files\":[{\"sha256\":\"ab\","
         "\"size\":7,\"path\":\"Zarvo.exe\",\"more\":true},[\"bin/tool.exe\",0,\"\"]],"
         "\"version\":\"1.0.1\",\"product\":\"Zarvo\",\"schema\":1,\"tail\":0} \n",
         &with_language},
        {"array of six with records in both forms",
         R"([1,"Zarvo","1.0.1",[["Zarvo.exe",7,"ab"],{"path":"bin/tool.exe","size":0,"sha256":""}],)"
         R"({"start_menu":true,"desktop":false},true])",
         &with_language},
        {"array of five", array_form(R"([["Zarvo.exe",7,"ab"],["bin/tool.exe",0,""]])"), &expected},
    };
    for (const auto& c : cases) {
        auto m = parse_manifest(c.json);
        if (!m) {
            ADD_FAILURE() << c.name << ": " << m.error().text;
            continue;
        }
        EXPECT_EQ(*m, *c.want) << c.name;
    }
}

TEST(ManifestRead, DamagedManifestsGiveTheReadersMessage) {
    struct Case {
        std::string json;
        std::string_view message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n\t", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{}", "missing field `schema` at line 1 column 2"},
        {"{\n  \"schema\": 1,\n  \"product\": \"Zarvo\",\n  \"version\": \"1.0.1\",\n  \"files\": []\n}",
         "missing field `shortcuts` at line 6 column 1"},
        {R"({"schema":1,"schema":1})", "duplicate field `schema` at line 1 column 20"},
        {R"([1,"Zarvo"])", "invalid length 2, expected struct Manifest with 6 elements at line 1 column 11"},
        {R"([1,"Zarvo","1",[["a",1]]])", "invalid length 2, expected struct OwnedFile with 3 elements at line 1 column 23"},
        {R"([1,"Zarvo","1",[],[true]])",
         "invalid length 1, expected struct OwnedShortcuts with 2 elements at line 1 column 24"},
        {R"([1,"Zarvo","1",[],[true,false],true,0])", "trailing characters at line 1 column 37"},
        {R"([1,"Zarvo","1",[],[true,false]] x)", "trailing characters at line 1 column 33"},
        {"5", "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
        {R"({"schema":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 13"},
        {R"({"schema":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {R"({"schema":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {R"({"schema":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
        {R"({"schema":null})", "invalid type: null, expected u32 at line 1 column 14"},
        {R"({"schema":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 12"},
        {R"({"schema":1.5e-3})", "invalid type: floating point `0.0015`, expected u32 at line 1 column 16"},
        {R"({"schema":1e400})", "number out of range at line 1 column 15"},
        {R"({"schema":"a\"\n"})", R"(invalid type: string "a\"\n", expected u32 at line 1 column 17)"},
        {R"([1,"Zarvo","1",[["a",18446744073709551616,""]]])",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 41"},
        {R"([1,"Zarvo","1",[],[true,false],null])", "invalid type: null, expected a boolean at line 1 column 35"},
        {R"([1,"Zarvo","1",{}])", "invalid type: map, expected a sequence at line 1 column 15"},
        {R"([1,"Zarvo","1",[],true])", "invalid type: boolean `true`, expected struct OwnedShortcuts at line 1 column 22"},
        {R"([1,"Zarvo","1",[1]])", "invalid type: integer `1`, expected struct OwnedFile at line 1 column 17"},
        {R"([1,"Zarvo",7])", "invalid type: integer `7`, expected a string at line 1 column 12"},
        {"[1,\"Zar\xffvo\"]", "invalid unicode code point at line 1 column 11"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"schema":1,})", "trailing comma at line 1 column 13"},
        {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        {R"({"x":tru})", "expected ident at line 1 column 9"},
        {"{\"x\":" + std::string(100000, '['), "EOF while parsing a list at line 1 column 100005"},
    };
    for (const auto& c : cases) {
        auto m = parse_manifest(c.json);
        if (m) {
            ADD_FAILURE() << c.json.substr(0, 80) << ": read";
            continue;
        }
        EXPECT_EQ(m.error().kind, IoKind::invalid_data) << c.json.substr(0, 80);
        EXPECT_EQ(m.error().text, c.message) << c.json.substr(0, 80);
    }
}

TEST(ManifestRead, DeepNestingUnderAnUnknownKeyIsSkipped) {
    // 200000 levels of nesting under an unknown key are skipped, and shortcuts given as
    // [false,true] set desktop.
    const std::string nested = std::string(200000, '[') + std::string(200000, ']');
    auto m = parse_manifest(R"({"deep":)" + nested + R"(,"schema":1,"product":"Zarvo","version":"v","files":[],)"
                            R"("shortcuts":[false,true]})");
    ASSERT_TRUE(m.has_value()) << m.error().text;
    EXPECT_TRUE(m->shortcuts.desktop);
}

TEST(ManifestRead, ForeignManifestIsRefusedBeforeAnyPathIsLookedAt) {
    const std::string bad_file = R"([["..\\x",1,""]])";
    struct Case {
        std::string json;
        std::string_view message;
    };
    // Product, compared case by case, and schema are checked first, so a foreign manifest with a
    // bad path still reports the foreign manifest; after that ".." parts, drive-relative and
    // rooted paths and an empty path are refused, even after a valid entry.
    const Case cases[] = {
        {R"([1,"zarvo","1",[],[true,false]])", "чужой манифест"},
        {R"([2,"Zarvo","1",[],[true,false]])", "чужой манифест"},
        {R"([1,"zarvo","1",)" + bad_file + ",[true,false]]", "чужой манифест"},
        {array_form(bad_file), "путь вне папки установки"},
        {array_form(R"([["a/../b",1,""]])"), "путь вне папки установки"},
        {array_form(R"([["ok.exe",1,""],["C:x",1,""]])"), "путь вне папки установки"},
        {array_form(R"([["\\abs",1,""]])"), "путь вне папки установки"},
        {array_form(R"([["",1,""]])"), "путь вне папки установки"},
    };
    for (const auto& c : cases) {
        auto m = parse_manifest(c.json);
        if (m) {
            ADD_FAILURE() << c.json << ": read";
            continue;
        }
        EXPECT_EQ(m.error().kind, IoKind::invalid_data) << c.json;
        EXPECT_EQ(m.error().text, c.message) << c.json;
    }
}

class ManifestFileTest : public test::TestMachine {};

TEST_F(ManifestFileTest, WriteThenReadGivesAnEqualValue) {
    const std::string folder = dir("Программы\\Zarvo Игра");
    // The largest u64 size, a backslash and non-ASCII names in the path, and an empty digest must
    // all survive the round trip.
    Manifest odd = Manifest::create("1.0.1 \"β\"", {{"данные\\файл.bin", UINT64_MAX, ""}}, false, true);
    for (const Manifest& m : {typical_manifest(), Manifest::create("1.0.1", {}, false, false), odd}) {
        SCOPED_TRACE(manifest_json(m));
        [&] {  // a failed ASSERT ends this case only
            // read_manifest takes the folder and returns an expected holding an optional, hence
            // the two checks and the double dereference.
            ASSERT_TRUE(write_manifest(m, os::join(folder, kManifestFileName)).has_value());
            auto read = read_manifest(folder);
            ASSERT_TRUE(read.has_value()) << read.error().text;
            ASSERT_TRUE(read->has_value());
            EXPECT_EQ(**read, m);
        }();
    }
    // The file holds exactly the layout, nothing appended.
    EXPECT_EQ(read_file(os::join(folder, kManifestFileName)), manifest_json(odd));
}

TEST_F(ManifestFileTest, MissingFileIsAbsentAndOtherProblemsAreErrors) {
    const std::string folder = dir("install");
    auto absent = read_manifest(folder);
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());

    auto no_folder = read_manifest(os::join(folder, "missing"));
    ASSERT_TRUE(no_folder.has_value());
    EXPECT_FALSE(no_folder->has_value());

    // A folder in the file's place is not "no manifest".
    dir("install\\zarvo-install.json");
    // A folder in the file's place is an error whose kind is not not_found, unlike a missing file
    // or missing folder, which both give an empty optional.
    auto folder_in_place = read_manifest(folder);
    ASSERT_FALSE(folder_in_place.has_value());
    EXPECT_NE(folder_in_place.error().kind, IoKind::not_found);

    const std::string other = dir("other");
    // Only white space in the file is a parse failure of kind invalid_data, not an absent
    // manifest.
    write_file(os::join(other, kManifestFileName), "  \n");
    auto blank = read_manifest(other);
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().kind, IoKind::invalid_data);
}

TEST_F(ManifestFileTest, HugeFileIsRefusedWithoutReadingItAll) {
    const std::string folder = dir("huge");
    // 17 << 20 bytes of spaces go over the size limit, so the result is the size message instead
    // of the parse error that white space alone would give.
    write_file(os::join(folder, kManifestFileName), std::string(17u << 20, ' '));
    auto m = read_manifest(folder);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, IoKind::invalid_data);
    EXPECT_EQ(m.error().text, "манифест слишком большой");
}

TEST_F(ManifestFileTest, WriteFailureIsReported) {
    const std::string folder = dir("w");
    // Writing into a folder that does not exist fails with not_found.
    auto r = write_manifest(typical_manifest(), os::join(folder, "no-such-folder\\zarvo-install.json"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoKind::not_found);
}

}  // namespace
}  // namespace zarvo

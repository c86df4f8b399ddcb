/*
 * Tests conversion between UTF-16 and byte strings in WTF-8 and UTF-8, stepping through text one
 * code point at a time, trimming Unicode white space and ASCII-only case folding. Each test walks
 * a table of cases through the functions of os/text.hpp and checks the results against each other
 * as well as against fixed answers. Every lossy result must also pass is_valid_utf8, so the checks
 * tie replacement and validation together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/text.hpp"

namespace zarvo::text {
namespace {

// Unpaired surrogates survive UTF-16 -> WTF-8 -> UTF-16, and become U+FFFD in the lossy
// form; real pairs become one 4-byte character in both.
TEST(Text, Utf16Conversions) {
    // Each case pins all three forms of one text; wtf8 and lossy are equal exactly when the text
    // holds no unpaired surrogate, which the last check of the loop relies on.
    struct Case {
        std::u16string utf16;
        std::string wtf8;
        std::string lossy;
    };
    const Case cases[] = {
        {u"", "", ""},
        {u"C:\\Games", "C:\\Games", "C:\\Games"},
        {u"Привет", "Привет", "Привет"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {u"a\xD800", "a\xED\xA0\x80", "a\xEF\xBF\xBD"},
        {u"\xDC00z", "\xED\xB0\x80z", "\xEF\xBF\xBDz"},
        {u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {u"\xD83D\xD83D\xDE00", "\xED\xA0\xBD\xF0\x9F\x98\x80", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {u"\xFFFF\x07FF\x0080", "\xEF\xBF\xBF\xDF\xBF\xC2\x80", "\xEF\xBF\xBF\xDF\xBF\xC2\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wtf8);
        EXPECT_EQ(from_utf16(c.utf16), c.wtf8);
        EXPECT_EQ(from_utf16_lossy(c.utf16), c.lossy);
        EXPECT_EQ(to_utf16(c.wtf8), c.utf16);
        EXPECT_EQ(lossy(c.wtf8), c.lossy);
        EXPECT_TRUE(is_valid_utf8(c.lossy));
        // The WTF-8 form counts as valid UTF-8 only when nothing in it had to be replaced with
        // U+FFFD.
        EXPECT_EQ(is_valid_utf8(c.wtf8), c.wtf8 == c.lossy);
    }
}

// Ill-formed bytes: each maximal ill-formed part becomes one U+FFFD and a following
// valid character is never swallowed.
TEST(Text, InvalidBytesAreReplaced) {
    struct Case {
        std::string bytes;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"\xFF", u"\xFFFD"},
        {"a\xC3", u"a\xFFFD"},
        {"\xE2\x82x", u"\xFFFDx"},
        {"\xC0\xAF", u"\xFFFD\xFFFD"},                  // overlong "/"
        {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},  // above U+10FFFF
        {"\x80y", u"\xFFFDy"},
        {"\xF0\x9F\x98", u"\xFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_FALSE(is_valid_utf8(c.bytes));
        EXPECT_EQ(to_utf16(c.bytes), c.utf16);
        // Replacing first and converting after must give the same UTF-16 as converting directly,
        // so lossy and to_utf16 agree on where each ill-formed part ends.
        EXPECT_EQ(to_utf16(lossy(c.bytes)), c.utf16);
        EXPECT_TRUE(is_valid_utf8(lossy(c.bytes)));
    }
}

// Two surrogate halves, each encoded on its own as a three-byte sequence, are joined by to_utf16
// into one pair, and lossy makes them one four-byte character rather than two replacements.
TEST(Text, EncodedSurrogatePairJoins) {
    EXPECT_EQ(to_utf16("\xED\xA0\xBD\xED\xB8\x80"), u"\xD83D\xDE00");
    EXPECT_EQ(lossy("\xED\xA0\xBD\xED\xB8\x80"), "\xF0\x9F\x98\x80");
}

TEST(Text, NextCodePointAdvancesPastEachCharacter) {
    const std::string s = "a\xFF\xD0\x96\xF0\x9F\x98\x80\xED\xA0\x80";
    std::vector<std::pair<char32_t, std::size_t>> seen;
    // The loop ends only because next_code_point always moves pos forward; each recorded pair is
    // the code point and pos after the call, so the four-byte character moves pos from 4 to 8,
    // while each byte of the final lone surrogate advances it by one and yields its own U+FFFD.
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t cp = next_code_point(s, pos);
        seen.emplace_back(cp, pos);
    }
    const std::vector<std::pair<char32_t, std::size_t>> expected = {
        {U'a', 1}, {0xFFFD, 2}, {0x416, 4}, {0x1F600, 8}, {0xFFFD, 9}, {0xFFFD, 10}, {0xFFFD, 11}};
    EXPECT_EQ(seen, expected);
}

TEST(Text, TrimWhiteSpace) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\xE3\x80\x80 C:\\Program Files\\X\xC2\xA0\t", "C:\\Program Files\\X"},  // U+3000, U+00A0
        {"\xC2\x85x\xE2\x80\xA8", "x"},                                          // U+0085, U+2028
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},              // U+200B is no white space
        {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},                                      // nor U+180E
        {"\"a b\"", "\"a b\""},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << testing::PrintToString(c.in);
    for (char32_t cp : {0x9, 0xD, 0x20, 0x1680, 0x2000, 0x200A, 0x202F, 0x205F, 0x3000}) EXPECT_TRUE(is_white_space(cp));
    for (char32_t cp : {0x8, 0xE, 0x1F, 0x200B, 0x200C, 0x2060, 0xFEFF}) EXPECT_FALSE(is_white_space(cp));
}

TEST(Text, AsciiCaseLeavesOtherLettersAlone) {
    // Only A to Z change case; letters outside ASCII keep theirs, both when lowering and when
    // comparing.
    EXPECT_EQ(ascii_lower("UNINSTALL.EXE Ä Ж"), "uninstall.exe Ä Ж");
    EXPECT_TRUE(ascii_iequals("/S", "/s"));
    EXPECT_TRUE(ascii_iequals("Uninstall.EXE", "uninstall.exe"));
    EXPECT_FALSE(ascii_iequals("Ä", "ä"));
    EXPECT_FALSE(ascii_iequals("/S", "/S "));
    EXPECT_FALSE(ascii_iequals("[", "{"));  // 0x5B and 0x7B differ by the case bit only
}

}  // namespace
}  // namespace zarvo::text

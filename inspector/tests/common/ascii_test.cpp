// The ASCII helpers at the edges of their ranges, and the terminal escaping of text.
#include <gtest/gtest.h>

#include <string>

#include "common/ascii.hpp"
#include "common/text.hpp"

namespace brimly {
namespace {

TEST(Ascii, LettersDigitsAndHexAtTheEdgesOfTheirRanges) {
    // The neighbours of each range ('/', ':', '@', '[', '`', '{') and bytes above ASCII are none.
    for (const char c : std::string("/:@[`{\x80\xFF\0", 9)) {
        EXPECT_FALSE(ascii::is_alpha(c)) << int(c);
        EXPECT_EQ(ascii::lower(c), c) << int(c);
        EXPECT_EQ(ascii::upper(c), c) << int(c);
        EXPECT_EQ(ascii::hex_value(c), -1) << int(c);
    }
    EXPECT_FALSE(ascii::is_digit('/'));
    EXPECT_FALSE(ascii::is_digit(':'));
    EXPECT_TRUE(ascii::is_digit('0') && ascii::is_digit('9'));
    EXPECT_TRUE(ascii::is_alpha('A') && ascii::is_alpha('Z') && ascii::is_alpha('a') && ascii::is_alpha('z'));
    EXPECT_EQ(ascii::lower('A'), 'a');
    EXPECT_EQ(ascii::lower('Z'), 'z');
    EXPECT_EQ(ascii::upper('a'), 'A');
    EXPECT_EQ(ascii::upper('z'), 'Z');

    const std::pair<char, int> hex[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1}, {'G', -1}};
    for (const auto& [c, value] : hex) EXPECT_EQ(ascii::hex_value(c), value) << c;
    for (unsigned v = 0; v < 16; ++v) {
        EXPECT_EQ(ascii::hex_value(ascii::hex_digit(v)), static_cast<int>(v));
        EXPECT_EQ(ascii::hex_value(ascii::hex_digit_upper(v)), static_cast<int>(v));
    }
    EXPECT_EQ(ascii::hex_digit(0x1A), 'a');  // the low four bits only
    EXPECT_EQ(ascii::hex_digit_upper(0xFB), 'B');
}

TEST(Ascii, EqualsIgnoringCaseFoldsOnlyAsciiLetters) {
    EXPECT_TRUE(ascii::equals_ignoring_case("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(ascii::equals_ignoring_case("%2E", "%2e"));
    EXPECT_TRUE(ascii::equals_ignoring_case("", ""));
    EXPECT_FALSE(ascii::equals_ignoring_case("content-length", "content-length "));
    // '@' and '`' differ from each other by the same bit as 'A' and 'a'.
    EXPECT_FALSE(ascii::equals_ignoring_case("@", "`"));
    EXPECT_FALSE(ascii::equals_ignoring_case("[", "{"));
    EXPECT_FALSE(ascii::equals_ignoring_case("\xC3\x89", "\xC3\xA9"));  // É and é
}


}  // namespace
}  // namespace brimly

namespace brimly {
namespace {

TEST(EscapeControls, BidiControlsAreEscapedOnlyWhenAsked) {
    const std::pair<const char*, const char*> cases[] = {
        {"a\xE2\x80\xAE" "cba", "a\\u{202e}cba"},          // RIGHT-TO-LEFT OVERRIDE
        {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u{2066}x\\u{2069}"},  // isolates
        {"\xE2\x80\x8F\xD8\x9C", "\\u{200f}\\u{61c}"},         // marks
        {"\x1b[31m\xC2\x9B", "\\u{1b}[31m\\u{9b}"},             // C0 and C1 as before
        {"\xE2\x80\x94 \xE2\x80\xAF", "\xE2\x80\x94 \xE2\x80\xAF"},  // a dash and a narrow blank stay
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_controls(text, false, true), escaped) << escaped;
    EXPECT_EQ(escape_controls("a\xE2\x80\xAE", false), "a\xE2\x80\xAE");
}

}  // namespace
}  // namespace brimly

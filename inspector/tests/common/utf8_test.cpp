#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/utf8.hpp"

namespace brimly {
namespace {

TEST(Utf8, AcceptsWellFormedAndPointsAtTheFirstBadByte) {
    struct Case {
        std::string bytes;
        std::optional<std::size_t> first_invalid;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"plain ascii", std::nullopt},
        {"brimly \xE2\x80\x94 script", std::nullopt},
        {"\xF0\x9F\x98\x80", std::nullopt},        // U+1F600
        {"\xF4\x8F\xBF\xBF", std::nullopt},        // U+10FFFF
        {"ab\xFF", 2},                             // never a UTF-8 byte
        {"a\xC0\xAF", 1},                          // overlong "/"
        {"\xE0\x80\xAF", 0},                       // overlong, three bytes
        {"\xED\xA0\x80", 0},                       // a surrogate
        {"\xF4\x90\x80\x80", 0},                   // above U+10FFFF
        {"ok\xE2\x80", 2},                         // truncated at the end
        {"\x80", 0},                               // lone continuation byte
        {std::string("a\0b", 3), std::nullopt},    // NUL is valid UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(is_valid_utf8(c.bytes), !c.first_invalid.has_value());
    }
}

}  // namespace
}  // namespace brimly

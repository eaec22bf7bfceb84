#include "hub/raw_controls.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brimly::hub {
namespace {

// Each byte below 0x20 at each place of an eight-byte word and in the tail after the last word:
// JSON's whitespace passes, every other is found.
TEST(RawControls, FindsEveryControlButJsonWhitespaceAnywhere) {
    for (int byte = 0; byte < 0x20; ++byte) {
        const bool whitespace = byte == '\t' || byte == '\n' || byte == '\r';
        for (std::size_t length : {1u, 7u, 8u, 9u, 16u, 21u}) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                text[at] = static_cast<char>(byte);
                EXPECT_EQ(has_raw_control(text), !whitespace) << "byte " << byte << " at " << at << " of " << length;
            }
        }
    }
}

TEST(RawControls, PassesWhatValidJsonHolds) {
    for (const std::string& text : {std::string(), std::string("{\"a\":\"\\u0001\\n\"}"), std::string("é✓ \x7f\xff\x80"),
                                   std::string("{\r\n\t\"a\": 1\n}"), std::string(100, ' ')}) {
        EXPECT_FALSE(has_raw_control(text)) << text;
    }
}

}  // namespace
}  // namespace brimly::hub

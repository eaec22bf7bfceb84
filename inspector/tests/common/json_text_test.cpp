// The JSON string writer looks at eight bytes at a time and writes into room it makes as it goes:
// what it writes must not depend on where in a word a byte falls, on what is already in the
// output, or on how many escapes use up that room.
#include "common/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brimly {
namespace {

// Byte by byte, as the writer is defined.
std::string expected(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += HEX[byte >> 4];
                    out += HEX[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

TEST(JsonTextTest, EveryByteAtEveryPlaceOfAWord) {
    // Each byte value alone at offsets 0 to 16 among plain letters, and among bytes just above
    // and below the ones that need an escape (0x1F/0x20, 0x21/0x23, 0x5B/0x5D, 0x80 and up).
    for (const char filler : {'a', ' ', '!', '#', '[', ']', '\x7f', '\x80', '\xff'}) {
        for (int value = 0; value < 256; ++value) {
            for (std::size_t at = 0; at <= 16; ++at) {
                std::string text(at + 9, filler);
                text[at] = static_cast<char>(value);
                ASSERT_EQ(json_string(text), expected(text)) << "byte " << value << " at " << at << " among " << int(filler);
            }
        }
    }
}

TEST(JsonTextTest, AppendsAfterWhatIsThereWhateverTheEscapesCost) {
    // Texts of every length to 40 that are all escapes, the longest kind and the shortest,
    // and none, after a prefix; and one long text past the room first made (an eighth more).
    for (const char c : {'\x01', '"', 'x'}) {
        for (std::size_t length = 0; length <= 40; ++length) {
            const std::string text(length, c);
            std::string out = "prefix:";
            append_json_string(out, text);
            ASSERT_EQ(out, "prefix:" + expected(text)) << int(c) << " x " << length;
        }
    }
    std::string mixed;
    for (int i = 0; i < 100000; ++i) mixed += i % 3 == 0 ? "\x02\"" : "plain text\n";
    EXPECT_EQ(json_string(mixed), expected(mixed));
}

}  // namespace
}  // namespace brimly

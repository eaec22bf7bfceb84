#include "hub/raw_controls.hpp"

#include <cstdint>

#include "common/json_words.hpp"

namespace brimly::hub {

namespace {

bool refused(unsigned char byte) { return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r'; }

}  // namespace

bool has_raw_control(std::string_view text) {
    using namespace json_words;
    std::size_t at = 0;
    // Eight bytes at a time; a word with a byte below 0x20 is looked at byte by byte, as the
    // line feeds of printed JSON make some.
    for (; at + 8 <= text.size(); at += 8) {
        const std::uint64_t word = load(text.data() + at);
        if ((((word - ONES * 0x20) & ~word & HIGHS)) == 0) continue;
        for (std::size_t k = at; k < at + 8; ++k) {
            if (refused(static_cast<unsigned char>(text[k]))) return true;
        }
    }
    for (; at < text.size(); ++at) {
        if (refused(static_cast<unsigned char>(text[at]))) return true;
    }
    return false;
}

}  // namespace brimly::hub

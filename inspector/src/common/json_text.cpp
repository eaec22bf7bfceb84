#include "common/json_text.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace brimly {

namespace {

// Which bytes need an escape: the quote, the backslash and the C0 controls.
constexpr auto NEEDS_ESCAPE = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t HIGHS = 0x8080808080808080u;

// Eight bytes in memory order, the first in the lowest bits.
std::uint64_t load_word(const unsigned char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    return word;
}

// The high bit of each byte of the word that needs an escape (one below 0x20, a quote or a
// backslash), exact up to the first one: a borrow only marks bytes after a byte that matches.
std::uint64_t escape_marks(std::uint64_t word) {
    const std::uint64_t below_space = (word - ONES * 0x20) & ~word & HIGHS;
    const std::uint64_t quote = word ^ (ONES * '"');
    const std::uint64_t backslash = word ^ (ONES * '\\');
    return below_space | ((quote - ONES) & ~quote & HIGHS) | ((backslash - ONES) & ~backslash & HIGHS);
}

// The escape of one byte that needs one; its length.
std::size_t write_escape(char* out, unsigned char byte) {
    static constexpr char HEX[] = "0123456789abcdef";
    out[0] = '\\';
    switch (byte) {
        case '"': out[1] = '"'; return 2;
        case '\\': out[1] = '\\'; return 2;
        case '\n': out[1] = 'n'; return 2;
        case '\r': out[1] = 'r'; return 2;
        case '\t': out[1] = 't'; return 2;
        case '\b': out[1] = 'b'; return 2;
        case '\f': out[1] = 'f'; return 2;
        default:
            std::memcpy(out + 1, "u00", 3);
            out[4] = HEX[byte >> 4];
            out[5] = HEX[byte & 0xF];
            return 6;
    }
}

// Room kept free at the end while writing: one escape or one word always fits.
constexpr std::size_t SLACK = 6 + 8;

}  // namespace

// Messages of tens of megabytes pass through here (the hub wraps every message of a target in
// one), so this is written for speed: eight bytes are looked at a time, and the output is written
// in place into room made for the text plus an eighth, more being made only when escapes use
// that up.
void append_json_string(std::string& out, std::string_view text) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = at + text.size();
    bool opened = false;
    bool closed = false;
    while (!closed) {
        const auto left = static_cast<std::size_t>(end - at);
        const std::size_t start = out.size();
        // At least two steps' room each time round (the quotes): the loop always gets on.
        out.resize_and_overwrite(start + left + left / 8 + 2 + SLACK, [&](char* data, std::size_t room) {
            char* to = data + start;
            char* const last = data + room - SLACK;
            if (!opened) {
                *to++ = '"';
                opened = true;
            }
            while (to < last) {
                if (end - at >= 8) {
                    // The bytes before the first that needs an escape go as they are, the
                    // whole word when none does.
                    const std::uint64_t marks = escape_marks(load_word(at));
                    const std::size_t plain = marks == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(marks)) / 8;
                    std::memcpy(to, at, 8);
                    to += plain;
                    at += plain;
                    if (plain == 8) continue;
                } else if (at == end) {
                    *to++ = '"';
                    closed = true;
                    break;
                }
                const unsigned char byte = *at++;
                if (NEEDS_ESCAPE[byte]) {
                    to += write_escape(to, byte);
                } else {
                    *to++ = static_cast<char>(byte);
                }
            }
            return static_cast<std::size_t>(to - data);
        });
    }
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace brimly

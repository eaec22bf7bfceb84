#include "common/json_text.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/json_words.hpp"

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
                    const std::uint64_t marks = json_words::escape_marks(json_words::load(at));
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

#include "common/utf8.hpp"

namespace brimly {

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) noexcept {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) return i;
        i += length;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) noexcept { return !first_invalid_utf8(bytes).has_value(); }

void append_utf8(std::string& out, char32_t code_point) {
    const auto unit = [](char32_t bits) { return static_cast<char>(bits); };
    if (code_point < 0x80) {
        out.push_back(unit(code_point));
    } else if (code_point < 0x800) {
        out.push_back(unit(0xC0 | (code_point >> 6)));
        out.push_back(unit(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(unit(0xE0 | (code_point >> 12)));
        out.push_back(unit(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(unit(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(unit(0xF0 | (code_point >> 18)));
        out.push_back(unit(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(unit(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(unit(0x80 | (code_point & 0x3F)));
    }
}

}  // namespace brimly

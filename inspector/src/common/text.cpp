#include "common/text.hpp"

#include "common/ascii.hpp"

namespace brimly {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

bool c1_control_at(std::string_view text, std::size_t at) {
    return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xC2 &&
           static_cast<unsigned char>(text[at + 1]) >= 0x80 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

namespace {

// The bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) that
// begin at byte `at`: their code point, or 0.
unsigned bidi_control_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    if (byte(at) == 0xD8 && byte(at + 1) == 0x9C) return 0x061C;
    if (byte(at) != 0xE2) return 0;
    const unsigned code = 0x2000u | ((byte(at + 1) & 0x3Fu) << 6) | (byte(at + 2) & 0x3Fu);
    if (byte(at + 1) < 0x80 || byte(at + 1) > 0x81 || byte(at + 2) < 0x80 || byte(at + 2) > 0xBF) return 0;
    const bool bidi = code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                      (code >= 0x2066 && code <= 0x2069);
    return bidi ? code : 0;
}

}  // namespace

std::string escape_controls(std::string_view text, bool keep_line_breaks, bool bidi) {
    const auto append_escape = [&](std::string& out, unsigned code) {
        out.append("\\u{");
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (code >> shift) & 0xF;
            if (!started && digit == 0 && shift > 0) continue;
            started = true;
            out.push_back(ascii::hex_digit(digit));
        }
        out.push_back('}');
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            if (keep_line_breaks && (byte == '\n' || byte == '\t')) out.push_back(text[i]);
            else append_escape(out, byte);
        } else if (c1_control_at(text, i)) {
            append_escape(out, static_cast<unsigned char>(text[++i]));
        } else if (const unsigned code = bidi ? bidi_control_at(text, i) : 0; code != 0) {
            append_escape(out, code);
            i += code == 0x061C ? 1 : 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}


}  // namespace brimly

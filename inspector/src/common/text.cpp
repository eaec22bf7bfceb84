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

std::string escape_controls(std::string_view text, bool keep_line_breaks) {
    const auto append_escape = [&](std::string& out, unsigned code) {
        out.append("\\u{");
        if (code >= 0x10) out.push_back(ascii::hex_digit(code >> 4));
        out.push_back(ascii::hex_digit(code));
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
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            out.append("\\u00");
            out.push_back(ascii::hex_digit(byte >> 4));
            out.push_back(ascii::hex_digit(byte));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace brimly

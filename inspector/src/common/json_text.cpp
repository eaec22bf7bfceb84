#include "common/json_text.hpp"

#include <array>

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

}  // namespace

// Messages of tens of megabytes pass through here: runs of plain bytes go in one append each.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const char* run = at;
        while (at < end && !NEEDS_ESCAPE[static_cast<unsigned char>(*at)]) ++at;
        out.append(run, static_cast<std::size_t>(at - run));
        if (at == end) break;
        const auto byte = static_cast<unsigned char>(*at++);
        out.push_back('\\');
        switch (byte) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\n': out.push_back('n'); break;
            case '\r': out.push_back('r'); break;
            case '\t': out.push_back('t'); break;
            case '\b': out.push_back('b'); break;
            case '\f': out.push_back('f'); break;
            default:
                out.append("u00");
                out.push_back(HEX[byte >> 4]);
                out.push_back(HEX[byte & 0xF]);
        }
    }
    out.push_back('"');
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace brimly

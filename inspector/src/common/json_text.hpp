#pragma once

#include <string>
#include <string_view>

namespace brimly {

// `text` as a JSON string literal, quotes included, appended to `out`: the quote, the backslash
// and every C0 control escaped, every other byte as it is (UTF-8 stays UTF-8). The text is not
// checked: what goes in valid comes out valid.
void append_json_string(std::string& out, std::string_view text);

// The same, as a string of its own.
std::string json_string(std::string_view text);

}  // namespace brimly

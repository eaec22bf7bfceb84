#pragma once

#include <string>
#include <string_view>

namespace brimly {

// Every occurrence of `from` replaced by `to`, found left to right without overlap; text produced
// by a replacement is not searched again. `from` must not be empty.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace brimly

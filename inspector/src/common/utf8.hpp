#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace brimly {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Offset of the first byte that does not start a valid sequence, or none when all is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) noexcept;

}  // namespace brimly

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brimly {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Offset of the first byte that does not start a valid sequence, or none when all is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) noexcept;

// Length of the valid sequence that starts at byte `at` (1 for ASCII), or 0 when none starts
// there. `at` must be inside `text`.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept;

// Appends the code point's UTF-8 form. A surrogate gets its own three-byte form, which no check
// above accepts; callers that must not produce one keep surrogates out.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace brimly

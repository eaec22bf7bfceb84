#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// JSON strings looked at eight bytes at a time, by the string writer and by the reader: most of a
// large protocol message is inside its strings.
namespace brimly::json_words {

inline constexpr std::uint64_t ONES = 0x0101010101010101u;
inline constexpr std::uint64_t HIGHS = 0x8080808080808080u;

// Eight bytes in memory order, the first in the lowest bits.
inline std::uint64_t load(const void* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    return word;
}

// The high bit of each byte of the word that a JSON string must escape (one below 0x20, a quote
// or a backslash), exact up to the first one: a borrow only marks bytes after a byte that matches.
inline std::uint64_t escape_marks(std::uint64_t word) {
    const std::uint64_t below_space = (word - ONES * 0x20) & ~word & HIGHS;
    const std::uint64_t quote = word ^ (ONES * '"');
    const std::uint64_t backslash = word ^ (ONES * '\\');
    return below_space | ((quote - ONES) & ~quote & HIGHS) | ((backslash - ONES) & ~backslash & HIGHS);
}

}  // namespace brimly::json_words

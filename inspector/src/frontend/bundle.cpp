#include "frontend/bundle.hpp"

#include "frontend_bundle_table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace brimly {

namespace {

using bundle_data::COUNT;
using bundle_data::LONGEST_PATH;
using bundle_data::PATHS;
using bundle_data::PREFIXES;
using bundle_data::Prefix;

std::uint64_t big_endian_word(const unsigned char* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
    return word;
}

Prefix prefix_of(std::string_view key) noexcept {
    std::array<unsigned char, 16> bytes{};
    if (!key.empty()) std::memcpy(bytes.data(), key.data(), std::min(key.size(), bytes.size()));
    return {big_endian_word(bytes.data()), big_endian_word(bytes.data() + 8)};
}

// Whether the path at index sorts before the key or equals it. Zero-padded prefixes that differ
// order the two as their bytes do (a padding zero can only stand against a longer text), so the
// bytes themselves are compared only when the prefixes are equal.
bool at_or_before(std::size_t index, const Prefix& key_prefix, std::string_view key) noexcept {
    const Prefix& p = PREFIXES[index];
    const bool equal = (p.high == key_prefix.high) & (p.low == key_prefix.low);
    if (equal) [[unlikely]] {
        const std::string_view path = PATHS[index];
        const std::size_t common = std::min(path.size(), key.size());
        if (common > 16) {
            const int c = std::memcmp(path.data() + 16, key.data() + 16, common - 16);
            if (c != 0) return c < 0;
        }
        return path.size() <= key.size();
    }
    return (p.high < key_prefix.high) | ((p.high == key_prefix.high) & (p.low < key_prefix.low));
}

// A binary search that does the same work for every key: the probe offsets are fixed at compile
// time, every key takes all of them, and each comparison only feeds an arithmetic select. The
// one branch left is a tie of the 16-byte prefixes, which compares the bytes beyond them.
constexpr std::size_t probe_count() {
    std::size_t n = 0;
    for (std::size_t size = COUNT; size > 1; size -= size / 2) ++n;
    return n;
}
constexpr std::array<std::size_t, probe_count()> HALVES = [] {
    std::array<std::size_t, probe_count()> halves{};
    std::size_t size = COUNT;
    for (std::size_t& half : halves) {
        half = size / 2;
        size -= half;
    }
    return halves;
}();

std::size_t search(std::string_view key) noexcept {
    const Prefix key_prefix = prefix_of(key);
    std::size_t base = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((base += static_cast<std::size_t>(at_or_before(base + HALVES[I], key_prefix, key)) * HALVES[I]), ...);
    }(std::make_index_sequence<HALVES.size()>());
    return base;
}

}  // namespace

const FrontendAsset* FrontendBundle::lookup(std::string_view key) noexcept {
    if constexpr (COUNT == 0) {
        return nullptr;
    } else {
        // The normalised copy lives on the stack: a key longer than every path cannot match,
        // so it never needs more room than the longest path.
        std::array<char, LONGEST_PATH> normalised;
        if (key.find('\\') != std::string_view::npos) {
            if (key.size() > normalised.size()) return nullptr;
            std::replace_copy(key.begin(), key.end(), normalised.begin(), '\\', '/');
            key = std::string_view(normalised.data(), key.size());
        }
        const std::size_t base = search(key);
        return PATHS[base] == key ? &bundle_data::RECORDS[base] : nullptr;
    }
}

}  // namespace brimly

#include "frontend/bundle.hpp"

#include "frontend_bundle_table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brimly {

namespace {

using bundle_data::COUNT;
using bundle_data::KEY_BYTES;
using bundle_data::Probe;
using bundle_data::PROBES;

// Room for the key and every window, and 16 bytes of slack for the last block of zeros.
using KeyBuffer = std::array<unsigned char, KEY_BYTES + 16>;

std::uint64_t big_endian_word(const unsigned char* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
    return word;
}

// The key's first KEY_BYTES bytes with every "\" turned into "/", then zeros up to KEY_BYTES.
// With SSE2 (every x86-64) in whole 16-byte blocks and the same loads and stores for every key of
// 16 bytes or more: blocks that would reach past the key's end are taken flush with that end
// instead, and zeros are stored after the end last. (Plain stores: a zeroing loop first would
// become a string instruction, slow to start.)
void normalise_into(KeyBuffer& buffer, std::string_view key) noexcept {
    const std::size_t n = std::min(key.size(), KEY_BYTES);
#if defined(__SSE2__)
    static_assert(KEY_BYTES % 16 == 0 && KEY_BYTES >= 16);
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i flip = _mm_set1_epi8('\\' ^ '/');
    const auto at = [&](std::size_t offset) { return reinterpret_cast<__m128i*>(buffer.data() + offset); };
    if (n >= 16) [[likely]] {
        for (std::size_t i = 0; i < KEY_BYTES; i += 16) {
            const std::size_t offset = std::min(i, n - 16);
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data() + offset));
            _mm_storeu_si128(at(offset), _mm_xor_si128(block, _mm_and_si128(_mm_cmpeq_epi8(block, backslash), flip)));
        }
    } else {
        std::array<unsigned char, 16> head{};
        if (n != 0) std::memcpy(head.data(), key.data(), n);
        for (unsigned char& c : head) c = c == '\\' ? '/' : c;
        std::memcpy(buffer.data(), head.data(), head.size());
    }
    // The zeros, from the key's end on; the buffer's slack takes the last block's overhang.
    for (std::size_t i = 0; i < KEY_BYTES; i += 16) _mm_storeu_si128(at(std::max(i, n)), _mm_setzero_si128());
#else
    std::memset(buffer.data(), 0, buffer.size());
    if (n != 0) std::memcpy(buffer.data(), key.data(), n);
    for (unsigned char& c : buffer) c = c == '\\' ? '/' : c;
#endif
}

// Whether the probed path sorts before the key or equals it, as far as the search needs to know:
// the 16 bytes from the probe's skip, compared as one 128-bit integer (a compare and a
// subtract-with-borrow). Only when they are equal and the probe's limit reaches further do the
// bytes beyond them decide, which happens for a few keys that are near neighbours of the path.
bool at_or_before(const Probe& probe, const KeyBuffer& key) noexcept {
    const unsigned char* bytes = key.data() + probe.skip;
    const std::uint64_t high = big_endian_word(bytes), low = big_endian_word(bytes + 8);
#if defined(__SIZEOF_INT128__)
    __extension__ using Wide = unsigned __int128;
    const Wide path = Wide{probe.high} << 64 | probe.low, wanted = Wide{high} << 64 | low;
    if (path != wanted) [[likely]] return path < wanted;
#else
    if ((probe.high != high) | (probe.low != low)) [[likely]] {
        return (probe.high < high) | ((probe.high == high) & (probe.low < low));
    }
#endif
    const std::size_t rest = std::max<std::size_t>(probe.limit, 16) - 16;
    return std::memcmp(probe.path + probe.skip + 16, bytes + 16, rest) <= 0;
}

// A binary search that does the same work for every key: the probe offsets are fixed at compile
// time, every key takes all of them, and each comparison only feeds an arithmetic select.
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

// The select moves a pointer, so each step costs a compare and a conditional move before the
// next probe's load, whose fixed offset the load itself carries.
std::size_t search(const KeyBuffer& key) noexcept {
    const Probe* base = PROBES.data();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((base = at_or_before(base[HALVES[I]], key) ? base + HALVES[I] : base), ...);
    }(std::make_index_sequence<HALVES.size()>());
    return static_cast<std::size_t>(base - PROBES.data());
}

}  // namespace

const FrontendAsset* FrontendBundle::lookup(std::string_view key) noexcept {
    if constexpr (COUNT == 0) {
        return nullptr;
    } else {
        // The normalised copy lives on the stack, zero-padded so every window reads defined
        // bytes. A key longer than the buffer is longer than every path: its first bytes steer
        // the search and its length fails the final comparison, like any other miss.
        alignas(16) KeyBuffer normalised;
        normalise_into(normalised, key);
        const std::size_t base = search(normalised);
        const Probe& found = PROBES[base];
        // The windows only steer; this decides, on every byte and the length.
        const bool same_length = found.length == key.size();
        const bool same_bytes = std::memcmp(found.path, normalised.data(), found.length) == 0;
        return same_length & same_bytes ? &bundle_data::RECORDS[base] : nullptr;
    }
}

}  // namespace brimly

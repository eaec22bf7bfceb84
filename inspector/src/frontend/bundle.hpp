#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace brimly {

static_assert(sizeof(std::size_t) == 8, "content lengths are 64-bit");

// One file of the embedded frontend. Every field points into read-only data of the program
// image, so a reference may be kept for the life of the process.
struct FrontendAsset {
    std::string_view path;  // relative to the frontend root, "/" between segments
    std::span<const std::byte> content;
    std::array<std::uint8_t, 32> sha256;
    std::optional<std::uint64_t> modified;  // seconds since the Unix epoch
    std::optional<std::uint64_t> created;
};

// The table of every frontend file, sorted in byte order of the paths. It is generated at build
// time; there is nothing to set up or tear down.
class FrontendBundle {
public:
    FrontendBundle() = delete;

    // Exact, case-sensitive match after turning every "\" into "/"; nothing else is normalised.
    // Every key costs the same number of comparisons, found or not. Never allocates.
    static const FrontendAsset* lookup(std::string_view key) noexcept;
};

}  // namespace brimly

#include "frontend/bundle.hpp"

#include "frontend_bundle_table.hpp"

#include <algorithm>

namespace brimly {

namespace {

using bundle_data::COUNT;
using bundle_data::LONGEST_PATH;
using bundle_data::PATHS;

// A binary search that does the same work for every key: the halving never depends on the
// comparison, and the comparison only feeds an arithmetic select, so there is no branch to
// mispredict and no early exit that would time the key.
std::size_t search(std::string_view key) noexcept {
    std::size_t base = 0;
    std::size_t size = COUNT;
    while (size > 1) {
        const std::size_t half = size / 2;
        base += static_cast<std::size_t>(PATHS[base + half].compare(key) <= 0) * half;
        size -= half;
    }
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

/*
 * Compares byte strings for equality, folding only the letters A to Z to lower case.
 */
#include "common/ascii.hpp"

namespace brimly::ascii {

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace brimly::ascii

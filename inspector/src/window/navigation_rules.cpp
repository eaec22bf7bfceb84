#include "window/navigation_rules.hpp"

#include "window/scheme_routing.hpp"

namespace brimly {

bool keeps_top_level_load(std::string_view target, std::string_view program_address, std::string_view scheme) {
    if (target.empty()) return false;
    if (target == program_address) return true;
    if (scheme.empty()) return false;
    return is_native_scheme_address(target, scheme) || native_scheme_address(target, scheme).has_value();
}

}  // namespace brimly

#include "window/page/navigation_rules.hpp"

#include "window/page/frontend_document.hpp"

namespace brimly {

bool keeps_top_level_load(std::string_view target, std::string_view program_address, std::string_view scheme) {
    if (target.empty()) return false;
    if (target == program_address) return true;
    return !scheme.empty() && is_frontend_document(target, scheme);
}

}  // namespace brimly

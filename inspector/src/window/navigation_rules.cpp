/*
 * Lets the top frame load only the program's own address or, given a scheme, a frontend document;
 * an empty target never.
 */
#include "window/navigation_rules.hpp"

#include "window/frontend_page.hpp"

namespace brimly {

bool keeps_top_level_load(std::string_view target, std::string_view program_address, std::string_view scheme) {
    if (target.empty()) return false;
    if (target == program_address) return true;
    return !scheme.empty() && is_frontend_document(target, scheme);
}

}  // namespace brimly

/*
 * Recognises frontend documents by prefix and authority, compares the address forms, and hands out
 * the embedded prelude script.
 */
#include "window/page/frontend_document.hpp"

#include <embedded/frontend_document.hpp>

#include <string>

#include "window/page/scheme_routing.hpp"

namespace brimly {

bool is_frontend_document(std::string_view address, std::string_view scheme) {
    const std::string http_form = "http://" + std::string(scheme) + ".";
    const std::string native_form = std::string(scheme) + "://";
    std::string_view rest;
    if (address.starts_with(http_form)) {
        rest = address.substr(http_form.size());
    } else if (address.starts_with(native_form)) {
        rest = address.substr(native_form.size());
    } else {
        return false;
    }
    // "http://devtools.localhost@elsewhere/" is a page of elsewhere.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    return authority.find_first_of("@\\") == std::string_view::npos && rest.size() > authority.size() &&
           rest[authority.size()] == '/';
}

bool same_page_address(std::string_view a, std::string_view b, std::string_view scheme) {
    const auto native = [&](std::string_view address) {
        // An address that native_scheme_address does not convert is compared unchanged.
        return native_scheme_address(address, scheme).value_or(std::string(address));
    };
    return native(a) == native(b);
}

std::string_view frontend_document_prelude() { return FRONTEND_DOCUMENT_SCRIPT; }

}  // namespace brimly

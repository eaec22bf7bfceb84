#include "window/page/scheme_routing.hpp"

#include "common/text.hpp"

namespace brimly {

std::optional<std::string> native_scheme_address(std::string_view address, std::string_view scheme) {
    constexpr std::string_view HTTP = "http://";
    if (!address.starts_with(HTTP)) return std::nullopt;
    std::string_view rest = address.substr(HTTP.size());
    if (!rest.starts_with(scheme) || rest.size() == scheme.size() || rest[scheme.size()] != '.') {
        return std::nullopt;
    }
    rest.remove_prefix(scheme.size() + 1);
    std::string native(scheme);
    native.append("://");
    native.append(rest);
    return native;
}

std::string http_scheme_address(std::string_view address, std::string_view scheme) {
    const std::size_t separator = address.find("://");
    if (separator == std::string_view::npos || address.substr(0, separator) != scheme) {
        return std::string(address);
    }
    std::string native(scheme);
    native.append("://");
    std::string http = "http://";
    http.append(scheme);
    http.push_back('.');
    return replace_all(address, native, http);
}

}  // namespace brimly

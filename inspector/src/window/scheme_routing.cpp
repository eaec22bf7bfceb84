#include "window/scheme_routing.hpp"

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

    std::string out;
    std::size_t start = 0;
    for (std::size_t at = address.find(native); at != std::string_view::npos; at = address.find(native, start)) {
        out.append(address.substr(start, at - start));
        out.append(http);
        start = at + native.size();
    }
    out.append(address.substr(start));
    return out;
}

}  // namespace brimly

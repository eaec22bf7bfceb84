#include "discovery/inspector_address.hpp"

namespace brimly {

namespace {

Result<InspectorEndpoint> endpoint_of(std::string_view typed) {
    const std::size_t colon = typed.rfind(':');
    if (colon == std::string_view::npos) return fail("invalid socket address");
    const auto port = net::parse_port(typed.substr(colon + 1));
    if (!port) return fail("invalid port value");
    return InspectorEndpoint{std::string(typed.substr(0, colon)), *port, net::parse_literal_address(typed)};
}

}  // namespace

InspectorAddress parse_inspector_address(std::string_view typed) { return {std::string(typed), endpoint_of(typed)}; }

}  // namespace brimly

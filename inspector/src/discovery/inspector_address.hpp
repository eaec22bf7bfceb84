#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error_chain.hpp"
#include "discovery/socket_address.hpp"

// The inspector address from the command line, read once into the value discovery carries to
// every attempt.
namespace brimly {

// Where an address leads: the text before its last ":" and the port after it.
struct InspectorEndpoint {
    // Handed to the resolver; an IPv6 literal keeps its brackets.
    std::string host;
    std::uint16_t port = 0;
    // A literal IPv4 or bracketed IPv6 address, connected to without the resolver.
    std::optional<net::SocketAddress> literal;
};

struct InspectorAddress {
    // Exactly as typed: the Host header, and what every message quotes.
    std::string typed;
    // Where it leads, or why no attempt can reach it: "invalid socket address" without a ":",
    // "invalid port value" when the text after the last ":" is no port from 0 to 65535. Such an
    // address still fails inside each attempt, before a socket is opened, as every other failure
    // does (a run without a watch reports it after the retry window).
    Result<InspectorEndpoint> endpoint;
};

InspectorAddress parse_inspector_address(std::string_view typed);

}  // namespace brimly

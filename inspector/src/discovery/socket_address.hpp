#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Socket addresses as plain values: the parsers for the address forms the program accepts, and
// what both socket implementations share (Winsock and POSIX sockets agree on sockaddr_in,
// sockaddr_in6 and inet_pton, so the address forms are built once). No socket is opened here.
namespace brimly::net {

// An IPv4 or IPv6 address with its port, in the platform's sockaddr form.
struct SocketAddress {
    std::vector<std::byte> storage;
};

// A decimal port number from 0 to 65535, digits only; none for anything else.
std::optional<std::uint16_t> parse_port(std::string_view text);

// A literal "a.b.c.d:port" or "[v6]:port", parsed without the resolver; none for anything else.
std::optional<SocketAddress> parse_literal_address(std::string_view text);

// A resolver result of family AF_INET or AF_INET6 with the port set; none for other families.
std::optional<SocketAddress> resolved_address(int family, const void* address, std::size_t length,
                                              std::uint16_t port);

}  // namespace brimly::net

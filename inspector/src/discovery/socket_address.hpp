#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "discovery/socket.hpp"

// What both socket implementations share: Winsock and POSIX sockets agree on sockaddr_in,
// sockaddr_in6 and inet_pton, so the address forms are built once.
namespace brimly::net {

// A resolver result of family AF_INET or AF_INET6 with the port set; none for other families.
std::optional<SocketAddress> resolved_address(int family, const void* address, std::size_t length,
                                              std::uint16_t port);

}  // namespace brimly::net

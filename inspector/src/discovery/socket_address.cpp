#ifdef _WIN32
#include "common/windows_api.hpp"
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <string>

#include "discovery/socket_address.hpp"

namespace brimly::net {

namespace {

template <class Sockaddr>
SocketAddress from_sockaddr(const Sockaddr& address) {
    SocketAddress out;
    out.storage.resize(sizeof address);
    std::memcpy(out.storage.data(), &address, sizeof address);
    return out;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
        if (port > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

std::optional<SocketAddress> parse_literal_address(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    const std::string host(text.substr(0, colon));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(*port);
        if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) != 1) return std::nullopt;
        return from_sockaddr(v6);
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(*port);
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return std::nullopt;
    return from_sockaddr(v4);
}

std::optional<SocketAddress> resolved_address(int family, const void* address, std::size_t length,
                                              std::uint16_t port) {
    if (family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        v4.sin_port = htons(port);
        return from_sockaddr(v4);
    }
    if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        v6.sin6_port = htons(port);
        return from_sockaddr(v6);
    }
    return std::nullopt;
}

}  // namespace brimly::net

/*
 * Helpers for telling whether traffic leaves loopback. non_loopback_address picks an IPv4 address
 * of this machine. CountingListener is a nonblocking listening socket that, each time it is asked,
 * accepts every waiting connection, counts it and keeps the path of a plain HTTP GET.
 * write_scripts_naming_maps writes node modules whose source-map comments point at a near port and
 * a far host and port.
 */
#include "outside_listener.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace brimly::test {

std::optional<std::string> non_loopback_address() {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return std::nullopt;
    std::optional<std::string> found;
    // The loop stops at the first match and skips interfaces with no address, non-IPv4 ones, and
    // those that are down or loopback.
    for (const ifaddrs* i = interfaces; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found = text;
    }
    freeifaddrs(interfaces);
    return found;
}

std::unique_ptr<CountingListener> CountingListener::on(const std::string& address) {
    auto listener = std::unique_ptr<CountingListener>(new CountingListener);
    // Nonblocking, so connections() can drain the accept queue and stop once it is empty instead
    // of blocking.
    listener->fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // sin_port stays zero so the system picks the port.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    if (listener->fd_ < 0 || inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
        bind(listener->fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener->fd_, 64) != 0) {
        // The destructor closes a socket that was opened before a later step failed.
        return nullptr;
    }
    socklen_t size = sizeof where;
    // Reads back the port the system chose.
    getsockname(listener->fd_, reinterpret_cast<sockaddr*>(&where), &size);
    listener->port_ = ntohs(where.sin_port);
    return listener;
}

CountingListener::~CountingListener() {
    if (fd_ >= 0) close(fd_);
}

int CountingListener::connections() {
    // accept fails once no connection waits, which ends the loop; connections_ keeps growing
    // across calls.
    for (int peer; (peer = accept(fd_, nullptr, nullptr)) >= 0;) {
        ++connections_;
        pollfd readable{peer, POLLIN, 0};
        char buffer[512];
        // Waits up to one second for the peer's first bytes, then takes a single recv of at most
        // 512 bytes.
        if (poll(&readable, 1, 1000) == 1) {
            const ssize_t got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            const std::string head = got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
            // From "GET /near.js.map HTTP/1.1" this keeps "/near.js.map"; a TLS hello does not
            // start with "GET " and adds nothing.
            if (head.starts_with("GET ")) paths_.push_back(head.substr(4, head.find(' ', 4) - 4));
        }
        close(peer);
    }
    return connections_;
}

std::string write_scripts_naming_maps(const std::string& folder, int near_port, const std::string& far_host,
                                      int far_port) {
    const std::string main_script = folder + "/main.js";
    // Each ofstream is a temporary that is flushed and closed at the end of its statement, so all
    // three files are complete on return.
    std::ofstream(main_script) << "require('./near.js');\nrequire('./far.js');\nsetInterval(() => {}, 1000);\n";
    std::ofstream(folder + "/near.js")
        << "exports.near = 1;\n//# sourceMappingURL=https://127.0.0.1:" << near_port << "/near.js.map\n";
    std::ofstream(folder + "/far.js")
        << "exports.far = 1;\n//# sourceMappingURL=https://" << far_host << ":" << far_port << "/far.js.map\n";
    return main_script;
}

}  // namespace brimly::test

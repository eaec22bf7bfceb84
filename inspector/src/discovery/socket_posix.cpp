#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "discovery/socket.hpp"

namespace brimly::net {

namespace {

SocketAddress from_sockaddr(const void* address, std::size_t length) {
    SocketAddress out;
    out.storage.resize(length);
    std::memcpy(out.storage.data(), address, length);
    return out;
}

class PosixConnection final : public Connection {
public:
    explicit PosixConnection(int fd) : fd_(fd) {}
    ~PosixConnection() override { ::close(fd_); }
    PosixConnection(const PosixConnection&) = delete;
    PosixConnection& operator=(const PosixConnection&) = delete;

    Result<void> set_receive_timeout(std::chrono::milliseconds timeout) override {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
            return fail(ErrorChain::from_system_error(errno));
        }
        return {};
    }

    Result<void> send_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL: a peer that has gone away is an error value, not a SIGPIPE.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(ErrorChain::from_system_error(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    Result<std::size_t> receive(std::span<char> buffer) override {
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            return fail(ErrorChain::from_system_error(errno));
        }
    }

private:
    int fd_;
};

}  // namespace

std::optional<SocketAddress> parse_literal_address(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view port_text = text.substr(colon + 1);
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    unsigned port = 0;
    for (const char c : port_text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    std::string host(text.substr(0, colon));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) != 1) return std::nullopt;
        return from_sockaddr(&v6, sizeof v6);
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return std::nullopt;
    return from_sockaddr(&v4, sizeof v4);
}

Result<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) return fail(ErrorChain::from_system_error(errno));
        return fail(ErrorChain::from_system_error(rc, ::gai_strerror(rc)));
    }
    std::vector<SocketAddress> out;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in v4;
            std::memcpy(&v4, ai->ai_addr, sizeof v4);
            v4.sin_port = htons(port);
            out.push_back(from_sockaddr(&v4, sizeof v4));
        } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 v6;
            std::memcpy(&v6, ai->ai_addr, sizeof v6);
            v6.sin6_port = htons(port);
            out.push_back(from_sockaddr(&v6, sizeof v6));
        }
    }
    ::freeaddrinfo(list);
    return out;
}

Result<std::unique_ptr<Connection>> connect(const SocketAddress& address) {
    sockaddr_storage storage{};
    std::memcpy(&storage, address.storage.data(), std::min(address.storage.size(), sizeof storage));
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return fail(ErrorChain::from_system_error(errno));
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&storage), static_cast<socklen_t>(address.storage.size()));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int code = errno;
        ::close(fd);
        return fail(ErrorChain::from_system_error(code));
    }
    return std::unique_ptr<Connection>(new PosixConnection(fd));
}

}  // namespace brimly::net

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "discovery/socket_address.hpp"

namespace brimly::net {

namespace {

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
        if (auto address = resolved_address(ai->ai_family, ai->ai_addr, ai->ai_addrlen, port)) {
            out.push_back(std::move(*address));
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

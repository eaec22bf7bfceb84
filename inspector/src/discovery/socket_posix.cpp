#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "discovery/socket.hpp"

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

namespace {

// 0 once the non-blocking connect on `fd` has completed, else its errno (ETIMEDOUT for the limit).
int finish_connect(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return errno;
        if (rc == 0) return ETIMEDOUT;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
        return error;
    }
}

}  // namespace

Result<std::unique_ptr<Connection>> connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
    sockaddr_storage storage{};
    std::memcpy(&storage, address.storage.data(), std::min(address.storage.size(), sizeof storage));
    // Non-blocking only while connecting, so that the wait can be bounded.
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) return fail(ErrorChain::from_system_error(errno));
    int code = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), static_cast<socklen_t>(address.storage.size())) != 0) {
        code = (errno == EINPROGRESS || errno == EINTR) ? finish_connect(fd, timeout) : errno;
    }
    if (code == 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) code = errno;
    }
    if (code != 0) {
        ::close(fd);
        auto failure = ErrorChain::from_system_error(code);
        if (code == ECONNREFUSED) failure = std::move(failure).of_kind(FailureKind::connection_refused);
        return fail(std::move(failure));
    }
    return std::unique_ptr<Connection>(new PosixConnection(fd));
}

// SO_RCVTIMEO makes a receive that waited too long fail with EAGAIN.
ErrorChain receive_timed_out() { return ErrorChain::from_system_error(EAGAIN); }
ErrorChain connect_timed_out() { return ErrorChain::from_system_error(ETIMEDOUT); }

}  // namespace brimly::net

/*
 * Opens and accepts the hub's TCP sockets with close-on-exec set by the same call that creates
 * each descriptor, then hands the raw descriptor to Asio with assign. Accepting waits for
 * readability through Asio's reactor and then calls accept4 itself, so each accepted socket is
 * close-on-exec and non-blocking from the start. The acceptor must come from open_private, which
 * makes it non-blocking, before accept_private is called on it.
 */
#include "hub/private_socket.hpp"

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>

namespace brimly::hub {

namespace {

int new_socket(const tcp& protocol) { return ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

error_code last_error() { return {errno, boost::system::system_category()}; }

void accept_when_ready(tcp::acceptor& acceptor, std::function<void(error_code, tcp::socket)> accepted) {
    // The acceptor is captured by reference, so it must outlive the wait. An error of the wait
    // itself, such as a cancelled wait, reaches the callback with an unopened socket.
    acceptor.async_wait(tcp::acceptor::wait_read, [&acceptor, accepted = std::move(accepted)](error_code ec) mutable {
        tcp::socket socket(acceptor.get_executor());
        if (ec) return accepted(ec, std::move(socket));
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Another wake-up than a connection, or one that went before it was taken.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
                // Waits again with the same callback, so a wake-up without a connection never
                // reaches the caller.
                return accept_when_ready(acceptor, std::move(accepted));
            }
            return accepted(last_error(), std::move(socket));
        }
        // The new socket takes the listening socket's protocol, so an IPv6 acceptor gives IPv6
        // sockets.
        socket.assign(acceptor.local_endpoint().protocol(), fd, ec);
        accepted(ec, std::move(socket));
    });
}

}  // namespace

error_code open_private(tcp::acceptor& acceptor, const tcp& protocol) {
    const int fd = new_socket(protocol);
    if (fd < 0) return last_error();
    error_code ec;
    acceptor.assign(protocol, fd, ec);
    // accept4 below must never wait: the reactor said a connection is there, but it may be gone.
    if (!ec) acceptor.native_non_blocking(true, ec);
    return ec;
}

error_code open_private(tcp::socket& socket, const tcp& protocol) {
    const int fd = new_socket(protocol);
    if (fd < 0) return last_error();
    error_code ec;
    socket.assign(protocol, fd, ec);
    return ec;
}

void accept_private(tcp::acceptor& acceptor, std::function<void(error_code, tcp::socket)> accepted) {
    accept_when_ready(acceptor, std::move(accepted));
}

}  // namespace brimly::hub

// The socket seam over Winsock. Codes come from WSAGetLastError and the resolver's return value,
// both in the system's error space, so from_system_error words them all.
#include "common/windows_api.hpp"
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "common/wide_text.hpp"
#include "discovery/socket.hpp"

namespace brimly::net {

namespace {

// Once per process, before the first socket call; never cleaned up, like the rest of the run.
int winsock_startup_error() {
    static const int error = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return error;
}

class WinsockConnection final : public Connection {
public:
    explicit WinsockConnection(SOCKET s) : socket_(s) {}
    ~WinsockConnection() override { ::closesocket(socket_); }
    WinsockConnection(const WinsockConnection&) = delete;
    WinsockConnection& operator=(const WinsockConnection&) = delete;

    Result<void> set_receive_timeout(std::chrono::milliseconds timeout) override {
        // Winsock takes the timeout as a DWORD of milliseconds, not a timeval.
        const DWORD ms = static_cast<DWORD>(timeout.count());
        if (::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0) {
            return fail(ErrorChain::from_system_error(WSAGetLastError()));
        }
        return {};
    }

    Result<void> send_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 20));
            const int n = ::send(socket_, bytes.data(), chunk, 0);
            if (n == SOCKET_ERROR) return fail(ErrorChain::from_system_error(WSAGetLastError()));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    Result<std::size_t> receive(std::span<char> buffer) override {
        const int chunk = static_cast<int>(std::min<std::size_t>(buffer.size(), 1u << 30));
        const int n = ::recv(socket_, buffer.data(), chunk, 0);
        if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
        const int code = WSAGetLastError();
        // Linux reads a socket shut down for receiving as the end; Winsock reports an error.
        if (code == WSAESHUTDOWN) return std::size_t{0};
        return fail(ErrorChain::from_system_error(code));
    }

private:
    SOCKET socket_;
};

// 0 once the non-blocking connect on `s` has completed, else its error (WSAETIMEDOUT for the limit).
int finish_connect(SOCKET s, std::chrono::milliseconds timeout) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    const int rc = ::select(0, nullptr, &writable, &failed, &tv);
    if (rc == SOCKET_ERROR) return WSAGetLastError();
    if (rc == 0) return WSAETIMEDOUT;
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) return WSAGetLastError();
    // A failed connect is reported through the exception set; its code is in SO_ERROR.
    if (error == 0 && FD_ISSET(s, &failed)) return WSAECONNREFUSED;
    return error;
}

}  // namespace

Result<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port) {
    if (const int error = winsock_startup_error(); error != 0) return fail(ErrorChain::from_system_error(error));
    // The wide resolver, so that a host name is read as UTF-8 and not in the ANSI code page.
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    const int rc = ::GetAddrInfoW(wide_from_utf8(host).c_str(), nullptr, &hints, &list);
    if (rc != 0) return fail(ErrorChain::from_system_error(rc));
    std::vector<SocketAddress> out;
    for (const ADDRINFOW* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (auto address = resolved_address(ai->ai_family, ai->ai_addr, ai->ai_addrlen, port)) {
            out.push_back(std::move(*address));
        }
    }
    ::FreeAddrInfoW(list);
    return out;
}

Result<std::unique_ptr<Connection>> connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
    if (const int error = winsock_startup_error(); error != 0) return fail(ErrorChain::from_system_error(error));
    sockaddr_storage storage{};
    std::memcpy(&storage, address.storage.data(), std::min(address.storage.size(), sizeof storage));
    // Not inherited: a child process started later must not hold the inspector connection open.
    const SOCKET s = ::WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return fail(ErrorChain::from_system_error(WSAGetLastError()));
    // Non-blocking only while connecting, so that the wait can be bounded.
    u_long non_blocking = 1;
    int code = ::ioctlsocket(s, FIONBIO, &non_blocking) == 0 ? 0 : WSAGetLastError();
    if (code == 0 && ::connect(s, reinterpret_cast<const sockaddr*>(&storage), static_cast<int>(address.storage.size())) != 0) {
        code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) code = finish_connect(s, timeout);
    }
    u_long blocking = 0;
    if (code == 0 && ::ioctlsocket(s, FIONBIO, &blocking) != 0) code = WSAGetLastError();
    if (code != 0) {
        ::closesocket(s);
        auto failure = ErrorChain::from_system_error(code);
        if (code == WSAECONNREFUSED) failure = std::move(failure).of_kind(FailureKind::connection_refused);
        return fail(std::move(failure));
    }
    return std::unique_ptr<Connection>(new WinsockConnection(s));
}

ErrorChain receive_timed_out() { return ErrorChain::from_system_error(WSAETIMEDOUT); }
ErrorChain connect_timed_out() { return ErrorChain::from_system_error(WSAETIMEDOUT); }

}  // namespace brimly::net

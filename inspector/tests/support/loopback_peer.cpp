#include "loopback_peer.hpp"

#include <algorithm>

#ifdef _WIN32
#include "common/windows_api.hpp"
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace brimly::test {

namespace {

using namespace std::chrono_literals;

// How often the peer's thread looks whether the peer is being destroyed.
constexpr std::chrono::milliseconds STOP_CHECK = 20ms;

#ifdef _WIN32
constexpr PeerSocket NO_SOCKET = INVALID_SOCKET;
constexpr int SEND_FLAGS = 0;

void ensure_winsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

PeerSocket open_socket(int family) {
    ensure_winsock();
    // Not inherited: a launcher started by the test must not keep a peer's connection open.
    return ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

PeerSocket accept_connection(PeerSocket listener) {
    const SOCKET s = ::accept(listener, nullptr, nullptr);
    if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

void close_socket(PeerSocket s) { ::closesocket(s); }

// Readable (or closed, or failed) within `timeout`.
bool wait_readable(PeerSocket s, std::chrono::milliseconds timeout) {
    WSAPOLLFD p{s, POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, static_cast<INT>(timeout.count())) > 0;
}

int receive_some(PeerSocket s, char* buf, std::size_t size) { return ::recv(s, buf, static_cast<int>(size), 0); }

// Starts a connect without waiting; true when it completed within `timeout`.
bool connect_within(PeerSocket s, const sockaddr* address, int length, std::chrono::milliseconds timeout) {
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    if (::connect(s, address, length) == 0) return true;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    WSAPOLLFD p{s, POLLWRNORM, 0};
    return ::WSAPoll(&p, 1, static_cast<INT>(timeout.count())) > 0 && (p.revents & POLLWRNORM) != 0;
}
#else
constexpr PeerSocket NO_SOCKET = -1;
// A client that has gone away is an error value, not a SIGPIPE.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;

PeerSocket open_socket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }
PeerSocket accept_connection(PeerSocket listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
void close_socket(PeerSocket s) { ::close(s); }

bool wait_readable(PeerSocket s, std::chrono::milliseconds timeout) {
    pollfd p{s, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

int receive_some(PeerSocket s, char* buf, std::size_t size) { return static_cast<int>(::recv(s, buf, size, 0)); }

// Starts a connect without waiting; true when it completed within `timeout`.
bool connect_within(PeerSocket s, const sockaddr* address, int length, std::chrono::milliseconds timeout) {
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
    if (::connect(s, address, static_cast<socklen_t>(length)) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{s, POLLOUT, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & POLLOUT) != 0;
}
#endif

// Reads until the request head is complete, the client closes, or it goes quiet for a while.
std::string read_request(PeerSocket s) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!wait_readable(s, 2000ms)) break;
        char buf[4096];
        const int n = receive_some(s, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    return request;
}

}  // namespace

void send_bytes(PeerSocket s, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - sent, 1u << 20);
        const auto n = ::send(s, bytes.data() + sent, static_cast<int>(chunk), SEND_FLAGS);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

LoopbackPeer::LoopbackPeer(Handler handler, Options options)
    : handler_(std::move(handler)), options_(options), listen_socket_(open_socket(options.ipv6 ? AF_INET6 : AF_INET)) {
#ifndef _WIN32
    // On Windows the same option would let a second socket take the port over; there it is not needed.
    const int one = 1;
    setsockopt(listen_socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    if (options_.ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        ::bind(listen_socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin6_port);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    if (options_.accept_nothing) {
        // The smallest queue, then connections of our own until one no longer gets in.
        ::listen(listen_socket_, 0);
        sockaddr_storage self{};
        socklen_t length = sizeof self;
        getsockname(listen_socket_, reinterpret_cast<sockaddr*>(&self), &length);
        for (int i = 0; i < 16 && !queue_full_; ++i) {
            const PeerSocket filler = open_socket(options_.ipv6 ? AF_INET6 : AF_INET);
            queue_fillers_.push_back(filler);
            queue_full_ = !connect_within(filler, reinterpret_cast<sockaddr*>(&self), static_cast<int>(length), 300ms);
        }
    } else if (options_.listen_after.count() == 0) {
        ::listen(listen_socket_, 64);
    }
    thread_ = std::thread([this] { run(); });
}

LoopbackPeer::~LoopbackPeer() {
    stopping_ = true;
    thread_.join();
    for (const PeerSocket filler : queue_fillers_) close_socket(filler);
    if (listen_socket_ != NO_SOCKET) close_socket(listen_socket_);
}

std::string LoopbackPeer::address() const {
    return (options_.ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

std::vector<std::string> LoopbackPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::chrono::steady_clock::time_point> LoopbackPeer::accept_times() const {
    std::lock_guard lock(mutex_);
    return accept_times_;
}

void LoopbackPeer::run() {
    if (options_.accept_nothing) return;
    if (options_.listen_after.count() > 0) {
        const auto listen_at = std::chrono::steady_clock::now() + options_.listen_after;
        while (std::chrono::steady_clock::now() < listen_at) {
            if (stopping_) return;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(STOP_CHECK, listen_at - std::chrono::steady_clock::now()));
        }
        ::listen(listen_socket_, 64);
    }
    while (!stopping_) {
        if (!wait_readable(listen_socket_, STOP_CHECK)) continue;
        const PeerSocket s = accept_connection(listen_socket_);
        if (s == NO_SOCKET) continue;
        ++connections_;
        // Taken at the accept, before the request is read, so the spacing of attempts is theirs.
        const auto accepted = std::chrono::steady_clock::now();
        const std::string request = read_request(s);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            accept_times_.push_back(accepted);
        }
        handler_(s, request);
        close_socket(s);
    }
}

LoopbackPeer::Handler LoopbackPeer::reply_and_close(std::string bytes) {
    return [bytes = std::move(bytes)](PeerSocket s, const std::string&) { send_bytes(s, bytes); };
}

LoopbackPeer::Handler LoopbackPeer::reply_and_hold(std::string bytes) {
    return [bytes = std::move(bytes)](PeerSocket s, const std::string&) {
        send_bytes(s, bytes);
        // Until the client gives up (or 30 s, so a broken test cannot hang forever).
        while (wait_readable(s, 30s)) {
            char buf[512];
            if (receive_some(s, buf, sizeof buf) <= 0) break;
        }
    };
}

LoopbackPeer::Handler LoopbackPeer::drip(std::string head, std::chrono::milliseconds interval) {
    return [head = std::move(head), interval](PeerSocket s, const std::string&) {
        send_bytes(s, head);
        // A closed (readable) client ends it, and so do 60 s, so a broken test cannot hang forever.
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (!wait_readable(s, interval) && std::chrono::steady_clock::now() < give_up) {
            if (::send(s, "x", 1, SEND_FLAGS) <= 0) return;
        }
    };
}

std::uint16_t free_loopback_port() {
    // The system's pick for a peer that never listens; the port is free again once it is gone.
    const LoopbackPeer probe([](PeerSocket, const std::string&) {}, LoopbackPeer::Options{.listen_after = std::chrono::hours(1)});
    return probe.port();
}

std::string http_ok(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string target_list_response(const std::string& websocket_url) {
    return http_ok("[ {\n  \"description\": \"node.js instance\",\n  \"id\": \"abc\",\n  \"type\": \"node\",\n"
                   "  \"webSocketDebuggerUrl\": \"" + websocket_url + "\"\n} ]\n\n");
}

}  // namespace brimly::test

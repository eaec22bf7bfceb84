#include "loopback_peer.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brimly::test {

namespace {

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Reads until the request head is complete, the client closes, or it goes quiet for a while.
std::string read_request(int fd) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    return request;
}

}  // namespace

LoopbackPeer::LoopbackPeer(Handler handler, Options options) : handler_(std::move(handler)), options_(options) {
    pipe2(wake_pipe_, O_CLOEXEC);
    listen_fd_ = ::socket(options_.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (options_.ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin6_port);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    if (options_.listen_after.count() == 0) ::listen(listen_fd_, 64);
    thread_ = std::thread([this] { run(); });
}

LoopbackPeer::~LoopbackPeer() {
    const char stop = 1;
    [[maybe_unused]] const auto n = write(wake_pipe_[1], &stop, 1);
    thread_.join();
    close(listen_fd_);
    close(wake_pipe_[0]);
    close(wake_pipe_[1]);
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
    if (options_.listen_after.count() > 0) {
        pollfd p{wake_pipe_[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(options_.listen_after.count())) > 0) return;
        ::listen(listen_fd_, 64);
    }
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        const std::string request = read_request(fd);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            accept_times_.push_back(std::chrono::steady_clock::now());
        }
        handler_(fd, request);
        close(fd);
    }
}

LoopbackPeer::Handler LoopbackPeer::reply_and_close(std::string bytes) {
    return [bytes = std::move(bytes)](int fd, const std::string&) { send_all(fd, bytes); };
}

LoopbackPeer::Handler LoopbackPeer::reply_and_hold(std::string bytes) {
    return [bytes = std::move(bytes)](int fd, const std::string&) {
        send_all(fd, bytes);
        // Until the client gives up (or 30 s, so a broken test cannot hang forever).
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 30000) > 0) {
            char buf[512];
            if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
    };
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

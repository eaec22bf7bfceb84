#include "port_forwarder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace brimly::test {

namespace {

int connect_loopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// A loopback listener on `port` (0: any), or -1. SO_REUSEADDR lets it take the port again while
// connections it carried before linger in TIME_WAIT.
int listen_loopback(std::uint16_t port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
        if (listener >= 0) close(listener);
        return -1;
    }
    return listener;
}

bool write_all(int fd, const char* bytes, std::size_t size) {
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = write(fd, bytes + sent, size - sent);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::unique_ptr<PortForwarder> PortForwarder::start(std::uint16_t target_port, Options options) {
    const int listener = listen_loopback(options.port);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (listener < 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) close(listener);
        return nullptr;
    }
    return std::unique_ptr<PortForwarder>(new PortForwarder(listener, ntohs(address.sin_port), target_port, options));
}

PortForwarder::PortForwarder(int listener, std::uint16_t port, std::uint16_t target_port, Options options)
    : listener_(listener), port_(port), target_port_(target_port), options_(options) {
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

PortForwarder::~PortForwarder() {
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    thread_.join();
    if (listener_ >= 0) close(listener_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
}

// One thread, poll over the listener and every pair: a pair ends when either side ends.
void PortForwarder::run() {
    struct Pair {
        int a, b;  // the client's side, the target's
    };
    std::vector<Pair> pairs;
    const std::string own_host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const std::string target_host = "Host: 127.0.0.1:" + std::to_string(target_port_) + "\r\n";
    for (;;) {
        // One at a time: not listening while a pair is open, listening again once none is.
        if (options_.one_at_a_time && !pairs.empty() && listener_ >= 0) {
            close(listener_);
            listener_ = -1;
        } else if (listener_ < 0 && pairs.empty()) {
            listener_ = listen_loopback(port_);
        }
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& pair : pairs) {
            fds.push_back({pair.a, POLLIN, 0});
            fds.push_back({pair.b, POLLIN, 0});
        }
        // A listener that could not be had again is tried once more after a short pause.
        if (poll(fds.data(), fds.size(), listener_ < 0 && pairs.empty() ? 50 : -1) < 0) continue;
        if (fds[0].revents != 0) break;
        // Only the pairs that were polled; one accepted now waits for the next round.
        const std::size_t polled_pairs = pairs.size();
        if (listener_ >= 0 && (fds[1].revents & POLLIN) != 0) {
            const int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                // A target that is gone: the connection is taken and closed, never refused.
                const int upstream = connect_loopback(target_port_);
                if (upstream < 0) {
                    close(accepted);
                } else {
                    pairs.push_back({accepted, upstream});
                    ++connections_;
                }
            }
        }
        std::vector<Pair> kept;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (i >= polled_pairs) {
                kept.push_back(pairs[i]);
                continue;
            }
            bool open = true;
            for (int side = 0; side < 2 && open; ++side) {
                const pollfd& polled = fds[2 + 2 * i + static_cast<std::size_t>(side)];
                if (polled.revents == 0) continue;
                char buffer[65536];
                const ssize_t got = read(polled.fd, buffer, sizeof buffer);
                const int other = side == 0 ? pairs[i].b : pairs[i].a;
                if (got <= 0) {
                    open = false;
                    break;
                }
                std::string bytes(buffer, static_cast<std::size_t>(got));
                // A request head comes whole in one read on loopback.
                if (side == 0 && options_.target_host) {
                    if (const std::size_t at = bytes.find(own_host); at != std::string::npos) {
                        bytes.replace(at, own_host.size(), target_host);
                    }
                }
                open = write_all(other, bytes.data(), bytes.size());
            }
            if (open) {
                kept.push_back(pairs[i]);
            } else {
                close(pairs[i].a);
                close(pairs[i].b);
            }
        }
        pairs = std::move(kept);
    }
    for (const auto& pair : pairs) {
        close(pair.a);
        close(pair.b);
    }
}

}  // namespace brimly::test

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// A TCP forwarder on loopback, as `ssh -L` or a container's published port is: it listens on a
// port of its own whatever the target does, and carries every connection to the target's port
// both ways. A peer behind it never refuses a connection, even once the target is gone.
namespace brimly::test {

class PortForwarder {
public:
    struct Options {
        // The port to listen on; 0 lets the system pick. A forwarder started again on the port of
        // one that was destroyed is that forwarder back after an outage.
        std::uint16_t port = 0;
        // Stops listening while it carries a connection and listens again once that ends, as a
        // `socat` without fork restarted in a loop does: meanwhile every connect is refused.
        bool one_at_a_time = false;
        // Each request's `Host: 127.0.0.1:<port>` is passed on as the target's own address, as a
        // reverse proxy that names its upstream does (nginx's default): node's /json then names
        // its own port for the WebSocket, which goes to node directly, not through here.
        bool target_host = false;
    };

    static std::unique_ptr<PortForwarder> start(std::uint16_t target_port) { return start(target_port, Options{}); }
    static std::unique_ptr<PortForwarder> start(std::uint16_t target_port, Options options);
    ~PortForwarder();
    PortForwarder(const PortForwarder&) = delete;
    PortForwarder& operator=(const PortForwarder&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    // Connections carried so far.
    [[nodiscard]] int connections() const noexcept { return connections_.load(); }

private:
    PortForwarder(int listener, std::uint16_t port, std::uint16_t target_port, Options options);
    void run();

    int listener_;
    int wake_[2] = {-1, -1};
    std::uint16_t port_;
    std::uint16_t target_port_;
    Options options_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace brimly::test

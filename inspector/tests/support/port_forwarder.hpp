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
    static std::unique_ptr<PortForwarder> start(std::uint16_t target_port);
    ~PortForwarder();
    PortForwarder(const PortForwarder&) = delete;
    PortForwarder& operator=(const PortForwarder&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

private:
    PortForwarder(int listener, std::uint16_t port, std::uint16_t target_port);
    void run();

    int listener_;
    int wake_[2] = {-1, -1};
    std::uint16_t port_;
    std::uint16_t target_port_;
    std::thread thread_;
};

}  // namespace brimly::test

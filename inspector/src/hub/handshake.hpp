#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/net.hpp"
#include "hub/websocket.hpp"

// One accepted connection until it has passed or failed the checks on its upgrade request
// (check_upgrade): refused with an HTTP error, or handed on as a WebSocket for the page.
namespace brimly::hub {

// What the checks compare a request with, and where a request that passes goes.
struct Gate {
    std::string token;
    std::uint16_t port = 0;
    std::vector<std::string> allowed_origins;
    std::size_t max_message = 0;
    std::function<void(std::unique_ptr<WebSocket>)> upgraded;
};

class Handshake final : public std::enable_shared_from_this<Handshake> {
public:
    Handshake(tcp::socket socket, const Gate& gate) : upgrade_(std::move(socket)), gate_(gate) {}

    void start();
    // Whether it has passed or failed the checks: it no longer waits on its peer.
    [[nodiscard]] bool decided() const { return decided_; }
    // Ends the connection now, if undecided.
    void cut();

private:
    void on_read(error_code ec, const UpgradeRequest& request);

    HttpUpgrade upgrade_;
    const Gate& gate_;
    bool decided_ = false;
};

}  // namespace brimly::hub

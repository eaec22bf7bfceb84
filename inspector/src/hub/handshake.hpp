#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/net.hpp"
#include "hub/registration_check.hpp"
#include "hub/websocket.hpp"

// One accepted connection until it has passed or failed the checks on its request: the page's
// upgrade (check_upgrade), handed on as a WebSocket, or a command's process registering
// (check_registration), handed on with its connection; anything else refused with an HTTP error.
namespace brimly::hub {

// What the checks compare a request with, and where a request that passes goes.
struct Gate {
    std::string token;
    std::uint16_t port = 0;
    std::vector<std::string> allowed_origins;
    std::size_t max_message = 0;
    std::function<void(std::unique_ptr<WebSocket>)> upgraded;
    // Empty: the hub takes no registrations, and their path is not found.
    std::string registration_token;
    // The pids registered now, for the check of one more; then where a registration that passed
    // goes, with its connection.
    std::function<std::vector<std::int64_t>()> registered_pids;
    std::function<void(Registration, tcp::socket)> registered;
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
    void on_read(error_code ec, const RequestHead& head);
    void on_registration(const RegistrationHead& head);

    HttpUpgrade upgrade_;
    const Gate& gate_;
    bool decided_ = false;
};

}  // namespace brimly::hub

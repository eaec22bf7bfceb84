#include "hub/handshake.hpp"

#include <chrono>

#include "hub/upgrade_check.hpp"

namespace brimly::hub {

namespace {

// The program's own page sends its request at once; whoever waits longer only holds a socket.
constexpr auto HTTP_TIMEOUT = std::chrono::seconds(2);

}  // namespace

void Handshake::start() {
    upgrade_.read_request(HTTP_TIMEOUT, [self = shared_from_this()](error_code ec, const UpgradeRequest& request) {
        self->on_read(ec, request);
    });
}

void Handshake::cut() {
    if (!decided_) upgrade_.abort();
}

void Handshake::on_read(error_code ec, const UpgradeRequest& request) {
    decided_ = true;
    if (ec) return;
    if (const auto refusal = check_upgrade(request, gate_.token, gate_.port, gate_.allowed_origins)) {
        upgrade_.refuse(*refusal, [self = shared_from_this()] {});
        return;
    }
    gate_.upgraded(upgrade_.upgrade(gate_.max_message));
}

}  // namespace brimly::hub

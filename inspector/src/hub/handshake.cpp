#include "hub/handshake.hpp"

#include <chrono>
#include <string_view>

#include "hub/upgrade_check.hpp"

namespace brimly::hub {

namespace {

// The program's own page sends its request at once; whoever waits longer only holds a socket.
constexpr auto HTTP_TIMEOUT = std::chrono::seconds(2);
constexpr std::string_view REGISTRATION_PATH = "/register/";

}  // namespace

void Handshake::start() {
    upgrade_.read_request(HTTP_TIMEOUT, [self = shared_from_this()](error_code ec, const RequestHead& head) {
        self->on_read(ec, head);
    });
}

void Handshake::cut() {
    if (!decided_) upgrade_.abort();
}

void Handshake::on_read(error_code ec, const RequestHead& head) {
    decided_ = true;
    if (ec) return;
    if (!gate_.registration_token.empty() && head.upgrade.target.starts_with(REGISTRATION_PATH)) {
        on_registration(head.registration);
        return;
    }
    if (const auto refusal = check_upgrade(head.upgrade, gate_.token, gate_.port, gate_.allowed_origins)) {
        upgrade_.refuse(*refusal, [self = shared_from_this()] {});
        return;
    }
    // An upgrade request has no body; one that comes with one is not what the page sends.
    if (head.has_body) {
        upgrade_.refuse(Refusal{400, "unexpected body"}, [self = shared_from_this()] {});
        return;
    }
    gate_.upgraded(upgrade_.upgrade(gate_.max_message));
}

void Handshake::on_registration(const RegistrationHead& head) {
    // The head is refused before any of the body is read: a large body is never taken in.
    if (const auto refusal = check_registration_head(head, gate_.registration_token, gate_.port)) {
        upgrade_.refuse(*refusal, [self = shared_from_this()] {});
        return;
    }
    // The head's views stay valid until the connection is released; the head itself is the
    // caller's.
    auto kept = std::make_shared<RegistrationHead>(head);
    upgrade_.read_body(MAX_REGISTRATION_BODY, [self = shared_from_this(), kept](error_code ec, std::string_view body) {
        if (ec) {
            self->upgrade_.refuse(Refusal{400, "registration body unreadable"}, [self] {});
            return;
        }
        auto checked = check_registration(*kept, body, self->gate_.registration_token, self->gate_.port,
                                          self->gate_.registered_pids());
        if (!checked) {
            self->upgrade_.refuse(checked.error(), [self] {});
            return;
        }
        self->gate_.registered(std::move(*checked), self->upgrade_.release());
    });
}

}  // namespace brimly::hub

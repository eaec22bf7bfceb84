#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Who may open the hub's WebSocket. The hub listens on loopback, where every local program and
// every web page the user has open can reach it: only the page the program loaded itself may
// connect. That page alone knows the token; the Host check stops a page that rebinds a name of
// its own to 127.0.0.1, the Origin check a page elsewhere that learnt the address.
namespace brimly::hub {

struct UpgradeRequest {
    std::string_view target;                 // the request line's path
    std::optional<std::string_view> host;    // absent when the request has none
    std::optional<std::string_view> origin;
    bool websocket_upgrade = false;          // Upgrade: websocket with Connection: upgrade
};

struct Refusal {
    int status;          // HTTP status of the answer
    std::string reason;  // its body
};

// Whether a secret given matches the one expected, comparing every byte whatever the first
// difference, so the answer's timing tells nothing about how much of a guess was right.
bool same_secret(std::string_view given, std::string_view expected);

// None when the request may become the page's WebSocket: the Host exactly "127.0.0.1:" + port,
// the Origin one of `allowed_origins`, the path exactly "/" + token, and it asks for a WebSocket.
// Checked in that order: a wrong Host or Origin gets 403 whatever the path, a wrong token 404.
std::optional<Refusal> check_upgrade(const UpgradeRequest& request, std::string_view token, std::uint16_t port,
                                     const std::vector<std::string>& allowed_origins);

}  // namespace brimly::hub

#include "hub/upgrade_check.hpp"

#include <algorithm>

namespace brimly::hub {

bool same_secret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t k = 0; k < given.size(); ++k) difference |= static_cast<unsigned char>(given[k] ^ expected[k]);
    return difference == 0;
}

std::optional<Refusal> check_upgrade(const UpgradeRequest& request, std::string_view token, std::uint16_t port,
                                     const std::vector<std::string>& allowed_origins) {
    // Who is asking comes before what is asked for: a page of another site (or one that rebound a
    // name of its own to loopback) is refused alike whatever path it tries, and learns nothing
    // about the token from the answer.
    if (request.host != "127.0.0.1:" + std::to_string(port)) return Refusal{403, "host not allowed"};
    if (!request.origin || std::find(allowed_origins.begin(), allowed_origins.end(), *request.origin) == allowed_origins.end()) {
        return Refusal{403, "origin not allowed"};
    }
    if (!request.target.starts_with('/') || !same_secret(request.target.substr(1), token)) {
        return Refusal{404, "not found"};
    }
    if (!request.websocket_upgrade) return Refusal{426, "websocket upgrade required"};
    return std::nullopt;
}

}  // namespace brimly::hub

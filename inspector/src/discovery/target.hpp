#pragma once

#include <string>
#include <string_view>

#include "common/error_chain.hpp"
#include "discovery/inspector_address.hpp"

namespace brimly {

// The first target's WebSocket address as the frontend needs it.
struct WsTarget {
    // ws_target: the announced address without its ws:// or wss://.
    std::string address;
    // Announced as wss://: the frontend must speak TLS to it.
    bool secure = false;

    friend bool operator==(const WsTarget&, const WsTarget&) = default;
};

// The exchange, retried as fetch_target_list does, then the first target's address; every
// failure under one context message.
Result<WsTarget> discover_ws_target(const InspectorAddress& inspector_address);

// The same from one attempt of the exchange (fetch_target_list_once): one attempt of a watch.
Result<WsTarget> discover_ws_target_once(const InspectorAddress& inspector_address);

// The first element's "webSocketDebuggerUrl", without its ws:// or wss://.
Result<WsTarget> select_ws_target(std::string_view body);

// Removes one leading "ws://" or "wss://", exactly and case-sensitively; nothing else.
std::string strip_ws_scheme(std::string_view url);

}  // namespace brimly

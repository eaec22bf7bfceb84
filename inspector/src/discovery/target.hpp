#pragma once

#include <string>
#include <string_view>

#include "common/error_chain.hpp"

namespace brimly {

// The exchange, then the first target's address; every failure under one context message.
Result<std::string> discover_ws_target(const std::string& inspector_address);

// The same from one attempt of the exchange, without retrying: one look of a watch.
Result<std::string> look_for_ws_target(const std::string& inspector_address);

// The first element's "webSocketDebuggerUrl", without its ws:// or wss://.
Result<std::string> select_ws_target(std::string_view body);

// Removes one leading "ws://" or "wss://", exactly and case-sensitively; nothing else.
std::string strip_ws_scheme(std::string_view url);

}  // namespace brimly

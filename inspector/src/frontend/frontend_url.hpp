#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimly {

inline constexpr char FRONTEND_ENVIRONMENT_VARIABLE[] = "BRIMLY_INSPECTOR_FRONTEND";
inline constexpr char WS_PLACEHOLDER[] = "{ws}";

struct WsTarget;

// The template from BRIMLY_INSPECTOR_FRONTEND (when set and valid UTF-8), else the embedded default.
std::string compose_frontend_url(const WsTarget& target);

// The same with the template given: every "{ws}" replaced left to right, replacements not rescanned.
// The default passes a wss:// target as wss=, the frontend's parameter for a TLS WebSocket.
std::string compose_frontend_url(const std::optional<std::string>& template_text, const WsTarget& target);

// The embedded node_app.html connected to the program's protocol hub at `hub_ws` (its
// "127.0.0.1:<port>/<token>"), opening on Sources. What the window loads when it debugs through
// the hub; the console lines still name the target's own js_app.html address.
std::string compose_hub_page_url(std::string_view hub_ws);

// ws_target as it may stand inside an address: %, &, #, +, blanks and control characters
// percent-encoded, since each would end the parameter, cut the address or make it invalid.
// Targets of node and Deno (host, port and a path of letters, digits and hyphens) are unchanged.
std::string encode_for_address(std::string_view ws_target);

}  // namespace brimly

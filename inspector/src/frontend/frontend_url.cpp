#include "frontend/frontend_url.hpp"

#include "common/ascii.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "discovery/target.hpp"
#include "frontend/frontend_names.hpp"

namespace brimly {

namespace {
std::string default_frontend_url(const WsTarget& target) {
    std::string url = "http://";
    url.append(FRONTEND_SCHEME);
    url.append(".localhost/");
    url.append(FRONTEND_ENTRY_PAGE);
    // The address itself carries no scheme, so this parameter name is all that tells the frontend
    // to use TLS.
    url.append(target.secure ? "?wss=" : "?ws=");
    url.append(encode_for_address(target.address));
    url.append("&experiments=true&v8only=true");
    return url;
}

bool needs_encoding(unsigned char byte) {
    // Space and every C0 control fall under the first test; bytes above 0x7F pass unless they
    // start a C1 control.
    return byte <= 0x20 || byte == 0x7F || byte == '%' || byte == '&' || byte == '#' || byte == '+';
}
}  // namespace

std::string encode_for_address(std::string_view ws_target) {
    std::string out;
    out.reserve(ws_target.size());
    for (std::size_t i = 0; i < ws_target.size(); ++i) {
        const auto byte = static_cast<unsigned char>(ws_target[i]);
        // A C1 control has both of its bytes encoded.
        const bool c1 = c1_control_at(ws_target, i);
        if (!needs_encoding(byte) && !c1) {
            out.push_back(ws_target[i]);
            continue;
        }
        for (int k = 0; k < (c1 ? 2 : 1); ++k) {
            // For example '&' (0x26) is written as %26.
            const auto b = static_cast<unsigned char>(ws_target[i + static_cast<std::size_t>(k)]);
            out.push_back('%');
            out.push_back(ascii::hex_digit_upper(b >> 4));
            out.push_back(ascii::hex_digit_upper(b));
        }
        // Its second byte has already been written above, so it is skipped.
        if (c1) ++i;
    }
    return out;
}

std::string compose_frontend_url(const std::optional<std::string>& template_text, const WsTarget& target) {
    if (!template_text) return default_frontend_url(target);
    // The template is otherwise kept as written, so one without {ws} gives the same text for every
    // target.
    return replace_all(*template_text, WS_PLACEHOLDER, encode_for_address(target.address));
}

std::string compose_frontend_url(const WsTarget& target) {
    return compose_frontend_url(process::environment_utf8(FRONTEND_ENVIRONMENT_VARIABLE), target);
}

std::string compose_hub_page_url(std::string_view hub_ws) {
    return std::string("http://") + FRONTEND_SCHEME + ".localhost/node_app.html?ws=" + std::string(hub_ws) +
           "&panel=sources";
}

}  // namespace brimly

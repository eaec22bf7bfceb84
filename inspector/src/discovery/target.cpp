#include "discovery/target.hpp"

#include "common/text.hpp"
#include "discovery/http_exchange.hpp"
#include "common/json_reader.hpp"

namespace brimly {

Result<WsTarget> select_ws_target(std::string_view body) {
    auto document = json::parse(body);
    if (!document) return fail(std::move(document.error()).wrap("inspector /json was not valid JSON"));

    const json::Array* targets = document->as_array();
    // A non-array body, an empty array or a missing member all end as nullptr here, so each
    // reaches the same error below.
    const json::Value* url = (targets != nullptr && !targets->empty()) ? targets->front().member("webSocketDebuggerUrl")
                                                                        : nullptr;
    const std::string* text = url != nullptr ? url->as_string() : nullptr;
    if (text == nullptr) {
        // The body is quoted whole, lines and all, but never with its control characters raw.
        std::string message = "no webSocketDebuggerUrl in inspector /json: ";
        message.append(escape_controls(body, true));
        return fail(std::move(message));
    }
    return WsTarget{strip_ws_scheme(*text), text->starts_with("wss://")};
}

std::string strip_ws_scheme(std::string_view url) {
    if (url.starts_with("ws://")) url.remove_prefix(5);
    else if (url.starts_with("wss://")) url.remove_prefix(6);
    return std::string(url);
}

namespace {

Result<WsTarget> target_from(const InspectorAddress& inspector_address, Result<std::string> body) {
    // Built before either check so a fetch failure and a parse failure carry the same context.
    const std::string context = "failed to read inspector targets from http://" + inspector_address.typed + "/json";
    if (!body) return fail(std::move(body.error()).wrap(context));
    auto target = select_ws_target(*body);
    if (!target) return fail(std::move(target.error()).wrap(context));
    return target;
}

}  // namespace

Result<WsTarget> discover_ws_target(const InspectorAddress& inspector_address) {
    return target_from(inspector_address, fetch_target_list(inspector_address));
}

Result<WsTarget> discover_ws_target_once(const InspectorAddress& inspector_address) {
    return target_from(inspector_address, fetch_target_list_once(inspector_address));
}

}  // namespace brimly

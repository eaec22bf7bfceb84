#include "window/page/outside_requests.hpp"

#include <array>
#include <regex>

#include "common/json_text.hpp"
#include "window/page/frontend_document.hpp"

namespace brimly {

namespace {

// After the host, a port and then the path's "/": "localhost:9229@elsewhere/" names elsewhere.
constexpr AddressStep STEPS[] = {
    {R"(^https?://)", true},
    {R"(^https?://([^/@]*@)?localhost(:[0-9]+)?/)", false},
    {R"(^https?://([^/@]*@)?127\.[0-9]+\.[0-9]+\.[0-9]+(:[0-9]+)?/)", false},
    {R"(^https?://([^/@]*@)?\[::1\](:[0-9]+)?/)", false},
};

const std::array<std::regex, std::size(STEPS)>& compiled_steps() {
    static const auto compiled = [] {
        std::array<std::regex, std::size(STEPS)> patterns;
        for (std::size_t i = 0; i < std::size(STEPS); ++i) {
            patterns[i] = std::regex(STEPS[i].pattern.begin(), STEPS[i].pattern.end(),
                                     std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
        }
        return patterns;
    }();
    return compiled;
}

}  // namespace

std::span<const AddressStep> outside_address_steps() { return STEPS; }

bool is_outside_address(std::string_view address) {
    const auto& patterns = compiled_steps();
    bool outside = false;
    for (std::size_t i = 0; i < std::size(STEPS); ++i) {
        if (std::regex_search(address.begin(), address.end(), patterns[i])) {
            outside = STEPS[i].outside;
        }
    }
    return outside;
}

bool refuses_request(std::string_view address, std::string_view top_page, std::string_view scheme) {
    return is_frontend_document(top_page, scheme) && is_outside_address(address);
}

// Every kind of load but "popup": a new window's address is no request of the view's, and one the
// user clicked goes to the browser (gtk/external_links.cpp), which a blocked popup never reaches.
// Names WebKit has read since content blockers came; "raw" holds fetch, XHR, pings and WebSockets.
constexpr char BLOCKED_LOADS[] =
    R"(["document","image","style-sheet","script","font","raw","svg-document","media"])";

std::string outside_request_rule_list(std::string_view scheme) {
    // WebKit's top page is the frontend's native form: the view maps the HTTP form before loading.
    std::string top_page = "^";
    top_page.append(scheme).append("://");
    std::string json = "[";
    for (const AddressStep& step : STEPS) {
        if (json.size() > 1) json.push_back(',');
        json += R"({"trigger":{"url-filter":)";
        append_json_string(json, step.pattern);
        if (step.outside) {
            json += R"(,"resource-type":)";
            json += BLOCKED_LOADS;
            json += R"(,"if-top-url":[)";
            append_json_string(json, top_page);
            json += R"(]},"action":{"type":"block"}})";
        } else {
            json += R"(},"action":{"type":"ignore-previous-rules"}})";
        }
    }
    json.push_back(']');
    return json;
}

}  // namespace brimly

#include "discovery/frontend_url.hpp"

#include "common/process.hpp"
#include "common/text.hpp"

namespace brimly {

namespace {
constexpr std::string_view SCHEME = "devtools";

std::string default_frontend_url(std::string_view ws_target) {
    std::string url = "http://";
    url.append(SCHEME);
    url.append(".localhost/js_app.html?ws=");
    url.append(ws_target);
    url.append("&experiments=true&v8only=true");
    return url;
}
}  // namespace

std::string compose_frontend_url(const std::optional<std::string>& template_text, std::string_view ws_target) {
    if (!template_text) return default_frontend_url(ws_target);
    return replace_all(*template_text, WS_PLACEHOLDER, ws_target);
}

std::string compose_frontend_url(std::string_view ws_target) {
    return compose_frontend_url(process::environment_utf8(FRONTEND_ENVIRONMENT_VARIABLE), ws_target);
}

}  // namespace brimly

#include "discovery/frontend_url.hpp"

#include "common/process.hpp"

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
    const std::string_view text = *template_text;
    const std::string_view placeholder = WS_PLACEHOLDER;
    std::string url;
    std::size_t start = 0;
    for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, start)) {
        url.append(text.substr(start, at - start));
        url.append(ws_target);
        start = at + placeholder.size();
    }
    url.append(text.substr(start));
    return url;
}

std::string compose_frontend_url(std::string_view ws_target) {
    return compose_frontend_url(process::environment_utf8(FRONTEND_ENVIRONMENT_VARIABLE), ws_target);
}

}  // namespace brimly

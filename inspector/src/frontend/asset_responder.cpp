#include "frontend/asset_responder.hpp"

#include "common/ascii.hpp"
#include "frontend/bundle.hpp"
#include "frontend/frontend_names.hpp"

namespace brimly {

namespace {

constexpr std::string_view NOT_FOUND = "Not Found";
constexpr std::string_view NOT_FOUND_TYPE = "text/plain; charset=utf-8";

bool is_scheme_char(char c) noexcept {
    return ascii::is_alpha(c) || ascii::is_digit(c) || c == '+' || c == '-' || c == '.';
}

// The path of a request URI, not percent-decoded: after the authority, before the query.
// A URI without a scheme is read as a path with an optional query.
std::string_view uri_path(std::string_view uri) noexcept {
    std::size_t start = 0;
    const std::size_t colon = uri.find(':');
    bool has_scheme = colon != std::string_view::npos && colon > 0 && ascii::is_alpha(uri[0]);
    for (std::size_t i = 1; has_scheme && i < colon; ++i) has_scheme = is_scheme_char(uri[i]);
    if (has_scheme) {
        start = colon + 1;
        if (uri.substr(start, 2) == "//") {
            start += 2;
            while (start < uri.size() && uri[start] != '/' && uri[start] != '?' && uri[start] != '#') ++start;
        }
    }
    // A "#" would be the fragment, which the host strips; stop there all the same.
    std::size_t end = start;
    while (end < uri.size() && uri[end] != '?' && uri[end] != '#') ++end;
    return uri.substr(start, end - start);
}

AssetReply not_found() noexcept {
    return {404, NOT_FOUND_TYPE, std::as_bytes(std::span(NOT_FOUND.data(), NOT_FOUND.size()))};
}

}  // namespace

AssetReply reply_for_uri(std::string_view request_uri) noexcept {
    std::string_view path = uri_path(request_uri);
    const std::size_t first = path.find_first_not_of('/');
    path = first == std::string_view::npos ? std::string_view() : path.substr(first);
    if (path.empty()) path = FRONTEND_ENTRY_PAGE;
    const FrontendAsset* asset = FrontendBundle::lookup(path);
    if (asset == nullptr) return not_found();
    return {200, content_type_for(path), asset->content};
}

std::string_view content_type_for(std::string_view path) noexcept {
    constexpr std::string_view OCTET_STREAM = "application/octet-stream";
    const std::size_t dot = path.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    // By length first, so most misses cost one comparison and nothing is folded or copied.
    switch (ext.size()) {
    case 2:
        if (ext == "js") return "text/javascript; charset=utf-8";
        if (ext == "md") return "text/markdown; charset=utf-8";
        break;
    case 3:
        if (ext == "svg") return "image/svg+xml";
        if (ext == "png") return "image/png";
        if (ext == "css") return "text/css; charset=utf-8";
        if (ext == "mjs") return "text/javascript; charset=utf-8";
        break;
    case 4:
        if (ext == "html") return "text/html; charset=utf-8";
        if (ext == "json") return "application/json; charset=utf-8";
        if (ext == "avif") return "image/avif";
        if (ext == "wasm") return "application/wasm";
        break;
    case 5:
        if (ext == "woff2") return "font/woff2";
        break;
    default:
        break;
    }
    return OCTET_STREAM;
}

}  // namespace brimly

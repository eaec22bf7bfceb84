#include "frontend/asset_responder.hpp"

// Placeholder until the embedded bundle lands: every path is missing.
namespace brimly {

namespace {
constexpr std::string_view NOT_FOUND = "Not Found";
}

AssetReply reply_for_uri(std::string_view) noexcept {
    return {404, "text/plain; charset=utf-8", std::as_bytes(std::span(NOT_FOUND.data(), NOT_FOUND.size()))};
}

std::string_view content_type_for(std::string_view) noexcept { return "application/octet-stream"; }

}  // namespace brimly

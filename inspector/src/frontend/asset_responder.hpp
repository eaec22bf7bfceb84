#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace brimly {

// The reply to one request under the devtools scheme. Owns nothing: the content type and the
// body are static data of the program image.
struct AssetReply {
    std::uint16_t status;
    std::string_view content_type;
    std::span<const std::byte> body;
};

// From the request URI (devtools://host/path?query) to the reply; only the path is read.
AssetReply reply_for_uri(std::string_view request_uri) noexcept;

// The Content-Type for a path, by its extension; never allocates.
std::string_view content_type_for(std::string_view path) noexcept;

}  // namespace brimly

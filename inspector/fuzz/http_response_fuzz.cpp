// Feeds arbitrary responses, cut into arbitrary receives, through the framing and the checks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/http_exchange.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool is_known_failure(const std::string& message) {
    return message == "stream did not contain valid UTF-8" || message == "malformed HTTP response from inspector" ||
           message.starts_with("inspector returned non-200: ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the receive size, so splits are explored as well as content.
    const std::size_t step = static_cast<std::size_t>(data[0] % 16) + 1;
    const std::string_view response(reinterpret_cast<const char*>(data + 1), size - 1);

    brimly::ResponseFraming framing;
    std::size_t received = 0;
    bool complete = false;
    while (!complete && received < response.size()) {
        received = std::min(received + step, response.size());
        complete = framing.complete(response.substr(0, received));
    }
    if (complete) {
        // Complete means a header block and at least the declared body length.
        const std::size_t separator = response.find("\r\n\r\n");
        require(separator != std::string_view::npos && separator + 4 <= received);
        const auto length = brimly::declared_content_length(response.substr(0, separator));
        require(length.has_value() && received - (separator + 4) >= *length);
    }

    const std::string_view taken = response.substr(0, received);
    const auto result = brimly::interpret_response(taken);
    if (result) {
        const std::size_t separator = taken.find("\r\n\r\n");
        require(separator != std::string_view::npos);
        require(*result == taken.substr(separator + 4));
    } else {
        require(result.error().messages().size() == 1);
        require(is_known_failure(result.error().messages().front()));
    }
    return 0;
}

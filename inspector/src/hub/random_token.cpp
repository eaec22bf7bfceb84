/*
 * Turns the system's random bytes into hex, two digits per byte with the high half first, so 16
 * bytes give a 32-character token; a failed read is passed on unchanged.
 */
#include "hub/random_token.hpp"

#include "common/ascii.hpp"

namespace brimly::hub {

Result<std::string> random_token(std::size_t bytes) {
    auto raw = random_bytes(bytes);
    if (!raw) return fail(std::move(raw.error()));
    std::string out;
    out.reserve(raw->size() * 2);
    for (const unsigned char byte : *raw) {
        out.push_back(ascii::hex_digit(byte >> 4));
        out.push_back(ascii::hex_digit(byte));
    }
    return out;
}

}  // namespace brimly::hub

/*
 * Fills the whole buffer in one BCryptGenRandom call with the system's preferred generator; a
 * negative NTSTATUS counts as failure and is reported with its status number.
 */
#include <vector>

#include "common/windows_api.hpp"
#include <bcrypt.h>

#include "hub/random_token.hpp"

namespace brimly::hub {

Result<std::vector<unsigned char>> random_bytes(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    const NTSTATUS status = BCryptGenRandom(nullptr, raw.data(), static_cast<ULONG>(raw.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        return fail("read the system's random source: BCryptGenRandom failed with status " + std::to_string(static_cast<unsigned long>(status)));
    }
    return raw;
}

}  // namespace brimly::hub

#include <vector>

#include <windows.h>
#include <bcrypt.h>

#include "hub/random_token.hpp"

namespace brimly::hub {

Result<std::string> random_token(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    const NTSTATUS status = BCryptGenRandom(nullptr, raw.data(), static_cast<ULONG>(raw.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        return fail("read the system's random source: BCryptGenRandom failed with status " + std::to_string(static_cast<unsigned long>(status)));
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : raw) {
        out.push_back(HEX[byte >> 4]);
        out.push_back(HEX[byte & 0xF]);
    }
    return out;
}

}  // namespace brimly::hub

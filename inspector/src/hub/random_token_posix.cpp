/*
 * Fills the buffer from getrandom in a loop, because one call may return fewer bytes than asked.
 * An interrupted call is retried, and any other error ends the call with errno's message.
 */
#include <cerrno>
#include <vector>

#include <sys/random.h>

#include "hub/random_token.hpp"

namespace brimly::hub {

Result<std::vector<unsigned char>> random_bytes(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t filled = 0;
    while (filled < bytes) {
        const ssize_t got = getrandom(raw.data() + filled, bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorChain::from_system_error(errno).wrap("read the system's random source"));
        }
        filled += static_cast<std::size_t>(got);
    }
    return raw;
}

}  // namespace brimly::hub

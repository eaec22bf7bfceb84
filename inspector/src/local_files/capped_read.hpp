#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "common/error_chain.hpp"

// The read loop of both platforms' local-file readers.
namespace brimly {

inline ErrorChain too_large_failure(const std::string& path, std::uint64_t cap) {
    return ErrorChain::from_message("cannot read " + path + ": larger than " + std::to_string(cap) + " bytes");
}

// Everything `read_some(buffer, room)` gives (a Result<std::size_t>, 0 at the end), refused once
// it passes `cap`. The size the file claims is where reading starts, not a promise: a file may
// grow while it is read, and some say 0. Reading stops one byte past the cap.
template <class ReadSome>
Result<std::string> read_capped(const std::string& path, std::uint64_t claimed_size, std::uint64_t cap,
                                const std::function<bool(std::uint64_t)>& admit, ReadSome&& read_some) {
    if (claimed_size > cap) return fail(too_large_failure(path, cap));
    if (admit && !admit(claimed_size)) return fail("cannot read " + path + ": no longer asked for");
    // One byte more than claimed, so that the read that finds the end has room and the buffer
    // never grows (and is copied) for a file that is as large as it says.
    std::string bytes(static_cast<std::size_t>(claimed_size + 1), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > cap) return fail(too_large_failure(path, cap));
            const std::size_t grown = std::max<std::size_t>(bytes.size() * 2, 64 * 1024);
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(grown, cap + 1)));
        }
        Result<std::size_t> got = read_some(bytes.data() + filled, bytes.size() - filled);
        if (!got) return fail(std::move(got.error()));
        if (*got == 0) break;
        filled += *got;
    }
    if (filled > cap) return fail(too_large_failure(path, cap));
    bytes.resize(filled);
    return bytes;
}

}  // namespace brimly

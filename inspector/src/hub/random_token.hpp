#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/error_chain.hpp"

namespace brimly::hub {

// `bytes` random bytes from the operating system's source: one file per platform.
Result<std::vector<unsigned char>> random_bytes(std::size_t bytes);

// The same in lower-case hex.
Result<std::string> random_token(std::size_t bytes);

}  // namespace brimly::hub

#pragma once

#include <cstddef>
#include <string>

#include "common/error_chain.hpp"

namespace brimly::hub {

// `bytes` random bytes from the operating system's source, in lower-case hex.
Result<std::string> random_token(std::size_t bytes);

}  // namespace brimly::hub

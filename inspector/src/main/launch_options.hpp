#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/error_chain.hpp"

namespace brimly {

struct LaunchOptions {
    bool print_url = false;
    // Wait for the target without a deadline and re-attach in place whenever it is replaced.
    bool follow = false;
    // The frontend page talks to the target straight, not through the program's protocol hub.
    bool direct = false;
    std::string inspector_address;
};

inline constexpr char USAGE_TEXT[] =
    "usage: brimly_inspector [--print-url] <inspector-http-addr e.g. 127.0.0.1:9229>";

// `arguments` are those after the program path. Each must be valid UTF-8.
Result<LaunchOptions> parse_launch_options(std::span<const std::string> arguments);

}  // namespace brimly

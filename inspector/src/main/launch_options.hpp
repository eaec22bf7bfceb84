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
    // Empty when a command is given.
    std::string inspector_address;
    // What follows a bare "--": the command to run and debug, its program first. Empty without one.
    std::vector<std::string> command;
};

inline constexpr char USAGE_TEXT[] =
    "usage: brimly_inspector [--print-url] <inspector-http-addr e.g. 127.0.0.1:9229>"
    " | brimly_inspector [--follow] -- <command> [args...]";

// `arguments` are those after the program path. Each must be valid UTF-8.
Result<LaunchOptions> parse_launch_options(std::span<const std::string> arguments);

}  // namespace brimly

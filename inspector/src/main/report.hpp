#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/error_chain.hpp"

namespace brimly {

// "Error: ", the rendered chain, a line feed: the whole failure report as it goes to stderr.
std::string error_report_text(const ErrorChain& chain);
void write_error_report(const ErrorChain& chain);

// The three console lines, each ended by a single line feed. The target and the address come
// from the peer: their control characters are written escaped.
std::string console_line_ws_target(std::string_view ws_target);
std::string console_line_devtools(std::string_view frontend_url);
inline constexpr char CONSOLE_LINE_EMBEDDED[] =
    "brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)\n";

// Console lines to standard output, one write per line so that each is on the console before
// anything slower happens. A line that cannot be written is a failure: a script reading them
// must not take silence for success.
Result<void> write_console_lines(std::span<const std::string> lines);

}  // namespace brimly

/*
 * Reads what node scripts write to standard error: the port a serving script announces, the number
 * that follows the last occurrence of a label, and whether that number has stopped changing.
 */
#include "node_scripts.hpp"

#include <cstdlib>
#include <unistd.h>

#include "live_session.hpp"

namespace brimly::test {

std::optional<std::string> served_port(ChildProcess& node) {
    const std::string said = "serving on ";
    const auto line = node.wait_for_stderr_line(said, STEP_TIMEOUT);
    if (!line) return std::nullopt;
    // Keeps the rest of the line after "serving on ", so "serving on 40123" gives "40123".
    return line->substr(line->find(said) + said.size());
}

long last_count(ChildProcess& process, const std::string& label) {
    const std::string& text = process.stderr_text();
    const std::size_t at = text.rfind(label);
    // atol reads the digits right after the last label, so text "beat 7 … beat 12" with label
    // "beat " gives 12.
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + label.size());
}

bool count_stops(ChildProcess& process, const std::string& label, std::chrono::milliseconds timeout) {
    long seen = last_count(process, label);
    return eventually(
        [&] {
            const long now = last_count(process, label);
            // A change restarts the watch; only a count unchanged across a two-second sleep counts
            // as stopped.
            if (now != seen) {
                seen = now;
                return false;
            }
            sleep(2);
            return last_count(process, label) == seen;
        },
        timeout);
}

}  // namespace brimly::test

/*
 * Reads the child's standard error a piece at a time, using the platform's read_some and
 * stderr_open. wait_for_stderr_line hands out whole lines from consumed_ onward, and stderr_text
 * drains whatever is pending.
 */
#include "child_process.hpp"

namespace brimly::test {

std::optional<std::string> ChildProcess::wait_for_stderr_line(const std::string& needle,
                                                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Only whole lines count, so a needle is never matched against half a line.
        for (std::size_t end = stderr_.find('\n', consumed_); end != std::string::npos;
             end = stderr_.find('\n', consumed_)) {
            std::string line = stderr_.substr(consumed_, end - consumed_);
            // Lines are consumed even when they don't match, so a later call looks only at newer
            // output.
            consumed_ = end + 1;
            if (line.find(needle) != std::string::npos) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Gives up on timeout, or when a read brought nothing and the stream has closed; a quiet
        // but open stream keeps waiting.
        if (left.count() <= 0 || (!read_some(left) && !stderr_open())) return std::nullopt;
    }
}

const std::string& ChildProcess::stderr_text() {
    while (read_some(std::chrono::milliseconds(0))) {
    }
    return stderr_;
}

}  // namespace brimly::test

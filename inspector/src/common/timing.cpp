#include "common/timing.hpp"

#include <chrono>
#include <cstdio>

#include "common/process.hpp"

namespace brimly::timing {

bool enabled() {
    // Read once: the answer must not change in the middle of a run.
    static const bool on = [] {
        const auto value = process::environment_utf8(TIMING_VARIABLE);
        return value.has_value() && !value->empty();
    }();
    return on;
}

std::string timing_line(long long epoch_microseconds, std::string_view stage) {
    char stamp[32];
    const int n = std::snprintf(stamp, sizeof stamp, "%lld.%06lld", epoch_microseconds / 1000000,
                                epoch_microseconds % 1000000);
    std::string line = "brimly_inspector: timing ";
    line.append(stamp, static_cast<std::size_t>(n)).append(" ").append(stage).append("\n");
    return line;
}

void mark(std::string_view stage) {
    if (!enabled()) return;
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    (void)process::write_stderr(timing_line(now.time_since_epoch().count(), stage));
}

}  // namespace brimly::timing

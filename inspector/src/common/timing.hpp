#pragma once

#include <string>
#include <string_view>

// Timestamps of the run's stages, for the benchmark's stage breakdown. Off unless the environment
// variable BRIMLY_INSPECTOR_TIMING is set to a non-empty value; then each mark is one line on
// standard error, "brimly_inspector: timing <seconds since the epoch> <stage>", and nothing else
// the program prints changes.
namespace brimly::timing {

inline constexpr char TIMING_VARIABLE[] = "BRIMLY_INSPECTOR_TIMING";

[[nodiscard]] bool enabled();

// The line for a stage at a wall-clock time in microseconds since the epoch (the clock the
// benchmark's shell reads too, so that the two can be subtracted).
[[nodiscard]] std::string timing_line(long long epoch_microseconds, std::string_view stage);

// Writes the stage's line now when timing is on; a line that cannot be written is dropped, since
// the timing never decides how the run goes.
void mark(std::string_view stage);

}  // namespace brimly::timing

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "live_session.hpp"

// The Sources panel's editor in the real window as the screen shows it: where each line number
// stands, which row is painted as the paused line, and opening a script with Ctrl+P as a user does.
namespace brimly::test {

struct LineNumber {
    int x = 0;  // middle of the digits
    int y = 0;  // middle of the row
};

// The editor's line numbers from the top, as they stand on the screen. The window is 800 x 600
// with the Sources panel's default layout: file navigator, editor, debugger sidebar side by side.
std::vector<LineNumber> line_numbers(const Screenshot& shot, const WindowFrame& frame);

// Whether the row of `line` is painted as the paused line.
bool execution_line_at(const Screenshot& shot, const WindowFrame& frame, const LineNumber& line);

// Ctrl+P, `file_name` and Enter in the window titled `title`, tried again until the editor shows
// `line_count` line numbers or `timeout` passes: on a busy machine the letters can come before the
// dialog is up and go nowhere. The line numbers as they last stood, of another count when it
// never opened.
std::vector<LineNumber> open_with_quick_open(const std::string& display, const std::string& title,
                                             const WindowFrame& frame, const std::string& file_name,
                                             std::size_t line_count, std::chrono::milliseconds timeout);

// A screenshot saved where a person can look at it when a test fails; what to print about it.
std::string keep_screenshot(const std::optional<Screenshot>& shot, const std::string& name);

// The number after the last `label` in the standard error of `process` (-1 before the first).
long last_count(ChildProcess& process, const std::string& label);

// The count after `label` stops and stays stopped for two seconds within `timeout`: the script that
// writes it is paused.
bool count_stops(ChildProcess& process, const std::string& label, std::chrono::milliseconds timeout);

}  // namespace brimly::test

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

    friend bool operator==(const LineNumber&, const LineNumber&) = default;
};

// The editor's line numbers from the top, as they stand on the screen. The window is 800 x 600
// with the Sources panel's default layout: file navigator, editor, debugger sidebar side by side.
std::vector<LineNumber> line_numbers(const Screenshot& shot, const WindowFrame& frame);

// Whether the row of `line` is painted as the paused line.
bool execution_line_at(const Screenshot& shot, const WindowFrame& frame, const LineNumber& line);

// What the editor shows once a script is opened: its line numbers as they last stood, and what
// to print when there were not as many as expected (empty when there were).
struct OpenedScript {
    std::vector<LineNumber> lines;
    std::string fault;
};

// Opens `file_name` with the quick-open in the window titled `title`, as a user does, until the
// editor shows `line_count` line numbers or `timeout` passes. Each key waits for the screen to
// show what it needs: Ctrl+P until the box is up, the name (replacing whatever the box holds)
// until its list shows a file and has settled, Enter until the editor shows the script; a step
// that sees nothing is taken again from the start, as on a busy machine keys can go nowhere.
// When it never opens, the last screenshot is kept as `screenshot_name` and the fault says where.
OpenedScript open_with_quick_open(const std::string& display, const std::string& title, const WindowFrame& frame,
                                  const std::string& file_name, std::size_t line_count,
                                  std::chrono::milliseconds timeout, const std::string& screenshot_name);

// Whether the line's number wears a plain breakpoint's marker.
bool breakpoint_marked(const Screenshot& shot, const WindowFrame& frame, const LineNumber& line);

// Clicks the line's number, as a user sets a breakpoint, until its marker shows (a click the page
// was not ready for does nothing). Empty once it shows; otherwise what is wrong, with the
// screenshot kept as `screenshot_name`.
std::string set_breakpoint_with_a_click(const std::string& display, const WindowFrame& frame, const LineNumber& line,
                                        const std::string& screenshot_name);

// Waits up to STEP_TIMEOUT for the row of `line` (counted from 1 in `lines`) to be painted as the
// paused line, and checks that no other row of `lines` is. Empty when so; otherwise what is
// wrong, with the screenshot kept as `screenshot_name`.
std::string execution_line_fault(const std::string& display, const WindowFrame& frame,
                                 const std::vector<LineNumber>& lines, std::size_t line,
                                 const std::string& screenshot_name);

// A screenshot saved as `name`.ppm in the running test's screenshot_folder(), for a person to look
// at when the test fails; what to print about it.
std::string keep_screenshot(const std::optional<Screenshot>& shot, const std::string& name);

}  // namespace brimly::test

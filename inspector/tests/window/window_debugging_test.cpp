// Debugging in the real window as a user does it, with keys and clicks through XTest: open a
// script with Ctrl+P, set breakpoints of each kind from the line-number gutter, and see the script
// pause with its execution line painted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "live_session.hpp"
#include "node_inspector.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::seconds;

constexpr seconds ATTACH_TIMEOUT{120};

// Seven lines; the callback's lines 4 and 5 run every 100 ms. The script's console.log goes to
// standard error, where the test reads it, logpoints' output included; it returns nothing, as
// node's own does (a logpoint is a condition that calls it: a true result would pause).
constexpr char COUNTER_SCRIPT[] = R"JS(console.log = (...values) => { process.stderr.write(values.join(' ') + '\n'); };
let beats = 0;
setInterval(function beat() {
  beats += 1;
  console.log('beat ' + beats);
}, 100);
)JS";
constexpr int SCRIPT_LINES = 7;

// Where the editor's line numbers are, in screen pixels. The window is 800 x 600 with the Sources
// panel's default layout: file navigator, editor, debugger sidebar side by side. The line numbers
// are grey digits in a band of the editor's left edge; each line's number is found as a run of
// rows with ink in that band, so the line height and the editor's top are measured, not
// assumed.
constexpr int GUTTER_LEFT = 230;
constexpr int GUTTER_RIGHT = 266;
constexpr int EDITOR_TOP = 55;
constexpr int EDITOR_BOTTOM = 570;
// A point on each line right of its text (but inside the editor): blank unless the line is painted.
constexpr int LINE_BACKGROUND_X = 545;

struct LineNumber {
    int x = 0;  // middle of the digit
    int y = 0;  // middle of the row
};

// Ink of grey text, its smoothed edges included, on the editor's white.
bool ink(std::uint32_t pixel) {
    return ((pixel >> 16) & 0xff) < 0xd0 && ((pixel >> 8) & 0xff) < 0xd0 && (pixel & 0xff) < 0xd0;
}

// The editor's line numbers from the top, as they stand on the screen.
std::vector<LineNumber> line_numbers(const Screenshot& shot, const WindowFrame& frame) {
    std::vector<LineNumber> found;
    int run_top = -1;
    int left = 0;
    int right = 0;
    for (int y = frame.y + EDITOR_TOP; y <= frame.y + EDITOR_BOTTOM && y < shot.height; ++y) {
        int row_left = -1;
        int row_right = -1;
        for (int x = frame.x + GUTTER_LEFT; x <= frame.x + GUTTER_RIGHT; ++x) {
            if (!ink(shot.at(x, y))) continue;
            if (row_left < 0) row_left = x;
            row_right = x;
        }
        if (row_left >= 0 && run_top < 0) {
            run_top = y;
            left = row_left;
            right = row_right;
        } else if (row_left >= 0) {
            left = std::min(left, row_left);
            right = std::max(right, row_right);
        } else if (run_top >= 0) {
            found.push_back({(left + right) / 2, (run_top + y - 1) / 2});
            run_top = -1;
        }
    }
    return found;
}

// The frontend paints the paused line's row yellow; every other row stays white there.
bool execution_line_at(const Screenshot& shot, const WindowFrame& frame, const LineNumber& line) {
    const std::uint32_t pixel = shot.at(frame.x + LINE_BACKGROUND_X, line.y);
    const int r = (pixel >> 16) & 0xff;
    const int g = (pixel >> 8) & 0xff;
    const int b = pixel & 0xff;
    return r >= 0xf0 && g >= 0xe0 && b <= 0xc8;
}

// The number of the last "beat N" line the script wrote.
long last_beat(ChildProcess& node) {
    const std::string& text = node.stderr_text();
    const std::size_t at = text.rfind("beat ");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 5);
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// The beat stops and stays stopped for two seconds: the script is paused.
bool beat_stops(ChildProcess& node) {
    long seen = last_beat(node);
    return eventually(
        [&] {
            const long now = last_beat(node);
            if (now != seen) {
                seen = now;
                return false;
            }
            sleep(2);
            return last_beat(node) == seen;
        },
        seconds(60));
}

// How the user sets the breakpoint on a line number, and what the script then does.
struct BreakpointCase {
    const char* name;
    int line;
    // Empty: a left click on the line number. Otherwise a right click opens the gutter's menu, and
    // these keys choose its entry and fill in what it asks for.
    std::vector<std::string> menu_keys;
    // The script pauses on the line (when the modulus is non-zero, with its last beat 3 modulo
    // it), or runs on and writes "logged N".
    bool pauses;
    long beat_modulus;
};

void PrintTo(const BreakpointCase& c, std::ostream* os) { *os << c.name; }

class WindowDebugging : public WindowSessionTest, public ::testing::WithParamInterface<BreakpointCase> {
protected:
    // A screenshot saved where a person can look at it when the test fails.
    static std::string keep_screenshot(const std::optional<Screenshot>& shot, const std::string& name) {
        if (!shot) return "no screenshot";
        const std::string path = std::filesystem::temp_directory_path() / ("brimly_" + name + ".ppm");
        shot->save_ppm(path);
        return "screenshot: " + path;
    }
};

TEST_P(WindowDebugging, BreakpointFromTheGutterTakesEffectInTheRunningScript) {
    const BreakpointCase& c = GetParam();
    const std::string script = data_home_ + "/counter.js";
    std::ofstream(script) << COUNTER_SCRIPT;
    auto node = NodeInspector::start_with({"--inspect=127.0.0.1:0", script});
    ASSERT_TRUE(node);
    Environment env = window_environment(*display_, *bus_, data_home_);
    // What the frontend reports goes into the failure messages.
    env.set.emplace_back("BRIMLY_INSPECTOR_WEB_CONSOLE", "1");
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())}, env);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);

    // Ctrl+P opens the file quick-open; the script's name and Enter open it in Sources.
    std::vector<LineNumber> lines;
    const bool opened = eventually(
        [&] {
            send_keys(display_->name(), WINDOW_TITLE, {"Control_L+p", "pause", "text:counter.js", "pause", "Return"});
            return eventually(
                [&] {
                    const auto shot = take_screenshot(display_->name());
                    if (shot) lines = line_numbers(*shot, *frame);
                    return lines.size() == SCRIPT_LINES;
                },
                seconds(10));
        },
        seconds(90));
    const auto opened_shot = take_screenshot(display_->name());
    ASSERT_TRUE(opened && opened_shot) << lines.size() << " line numbers; " << keep_screenshot(opened_shot, c.name)
                                       << "\n" << inspector.err();
    EXPECT_GT(last_beat(node->process()), 0);

    const LineNumber target = lines[c.line - 1];
    if (c.menu_keys.empty()) {
        ASSERT_TRUE(click_at(display_->name(), target.x, target.y));
    } else {
        ASSERT_TRUE(click_at(display_->name(), target.x, target.y, 3));
        sleep(1);
        ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, c.menu_keys));
    }

    if (!c.pauses) {
        // Logged at every beat, and never paused.
        ASSERT_TRUE(node->process().wait_for_stderr_line("logged ", seconds(30))) << inspector.err();
        const long beat_before = last_beat(node->process());
        const std::size_t logged_before = count_of(node->process().stderr_text(), "logged ");
        sleep(3);
        EXPECT_GT(last_beat(node->process()), beat_before + 10);
        EXPECT_GT(count_of(node->process().stderr_text(), "logged "), logged_before + 10);
        return;
    }
    ASSERT_TRUE(beat_stops(node->process())) << "the script never paused\n" << inspector.err();
    if (c.beat_modulus != 0) {
        // Only where the condition holds: resumed (F8), the script pauses again one modulus on,
        // where a plain breakpoint would stop at the next beat.
        const long first = last_beat(node->process());
        EXPECT_EQ(first % c.beat_modulus, 3) << node->process().stderr_text();
        ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"F8"}));
        ASSERT_TRUE(eventually([&] { return last_beat(node->process()) > first; }, seconds(30)));
        ASSERT_TRUE(beat_stops(node->process()));
        EXPECT_EQ(last_beat(node->process()), first + c.beat_modulus);
    }
    // Paused on the breakpoint's line: that row is painted, the others are not.
    std::optional<Screenshot> paused;
    const bool painted = eventually(
        [&] {
            paused = take_screenshot(display_->name());
            return paused && execution_line_at(*paused, *frame, target);
        },
        seconds(20));
    EXPECT_TRUE(painted) << keep_screenshot(paused, c.name);
    ASSERT_TRUE(paused);
    for (int line = 1; line <= SCRIPT_LINES; ++line) {
        if (line != c.line) {
            EXPECT_FALSE(execution_line_at(*paused, *frame, lines[line - 1])) << "line " << line;
        }
    }
    request_window_close(display_->name(), WINDOW_TITLE);
    EXPECT_EQ(inspector.wait_for_exit(seconds(60)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Gutter, WindowDebugging,
    ::testing::Values(
        BreakpointCase{"LineNumberClick", 5, {}, true, 0},
        // The menu's entries, from the top: "Add breakpoint", "Add conditional breakpoint…",
        // "Add logpoint…". The condition and the log message are typed into the editor it opens.
        BreakpointCase{"MenuBreakpoint", 5, {"Down", "Return"}, true, 0},
        BreakpointCase{"MenuConditionalBreakpoint", 4, {"Down", "Down", "Return", "pause", "text:beats % 10 == 3", "Return"},
                       true, 10},
        BreakpointCase{"MenuLogpoint", 4, {"Down", "Down", "Down", "Return", "pause", "text:'logged', beats", "Return"},
                       false, 0}),
    [](const ::testing::TestParamInfo<BreakpointCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brimly::test

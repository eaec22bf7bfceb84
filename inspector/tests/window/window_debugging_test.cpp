// Debugging in the real window as a user does it, with keys and clicks through XTest: open a
// script with Ctrl+P, set breakpoints of each kind from the line-number gutter, and see the script
// pause with its execution line painted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "editor_screen.hpp"
#include "live_session.hpp"
#include "node_inspector.hpp"
#include "node_scripts.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::seconds;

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

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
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

class WindowDebugging : public WindowSessionTest, public ::testing::WithParamInterface<BreakpointCase> {};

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
    const OpenedScript opened =
        open_with_quick_open(display_->name(), WINDOW_TITLE, *frame, "counter.js", SCRIPT_LINES, seconds(90), c.name);
    ASSERT_EQ(opened.fault, "") << inspector.err();
    const std::vector<LineNumber>& lines = opened.lines;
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
    ASSERT_TRUE(beat_stops(node->process(), seconds(60))) << "the script never paused\n" << inspector.err();
    if (c.beat_modulus != 0) {
        // Only where the condition holds: resumed (F8), the script pauses again one modulus on,
        // where a plain breakpoint would stop at the next beat.
        const long first = last_beat(node->process());
        EXPECT_EQ(first % c.beat_modulus, 3) << node->process().stderr_text();
        ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"F8"}));
        ASSERT_TRUE(eventually([&] { return last_beat(node->process()) > first; }, seconds(30)));
        ASSERT_TRUE(beat_stops(node->process(), seconds(60)));
        EXPECT_EQ(last_beat(node->process()), first + c.beat_modulus);
    }
    // Paused on the breakpoint's line: that row is painted, the others are not.
    EXPECT_EQ(execution_line_fault(display_->name(), *frame, lines, c.line, c.name), "");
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

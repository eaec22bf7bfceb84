// The editor's caret in the real window with a source open: it blinks after a click, and once the
// desktop's cursor blink timeout (here a short one, from the test's own GTK settings) has passed
// without input it rests, shown, as the carets of GTK's own fields do.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "editor_screen.hpp"
#include "live_session.hpp"
#include "node_inspector.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::seconds;

constexpr char SCRIPT[] = "let beats = 0;\nsetInterval(() => { beats += 1; }, 1000);\n";
constexpr int SCRIPT_LINES = 3;
constexpr int BLINK_TIMEOUT_SECONDS = 4;
// The editor's text between its gutter and its right edge (see editor_screen.cpp).
constexpr int TEXT_LEFT = 270;
constexpr int TEXT_RIGHT = 540;

// The pixels of one line's row of text, and how many of them are dark.
struct LineRow {
    std::vector<std::uint32_t> pixels;
    int dark = 0;

    friend bool operator<(const LineRow& a, const LineRow& b) { return a.pixels < b.pixels; }
};

LineRow line_row(const Screenshot& shot, const WindowFrame& frame, const LineNumber& line) {
    LineRow row;
    for (int y = line.y - 7; y <= line.y + 7; ++y) {
        for (int x = frame.x + TEXT_LEFT; x <= frame.x + TEXT_RIGHT; ++x) {
            const std::uint32_t p = shot.at(x, y);
            row.pixels.push_back(p);
            row.dark += ((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) / 3 < 0x60 ? 1 : 0;
        }
    }
    return row;
}

// The different looks of the row in screenshots taken over `span`.
std::set<LineRow> looks_over(const std::string& display, const WindowFrame& frame, const LineNumber& line,
                             std::chrono::milliseconds span) {
    std::set<LineRow> looks;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        if (const auto shot = take_screenshot(display)) looks.insert(line_row(*shot, frame, line));
        usleep(50'000);
    }
    return looks;
}

class WindowCaret : public WindowSessionTest {};

TEST_F(WindowCaret, EditorsCaretRestsShownAfterTheDesktopsBlinkTimeout) {
    std::filesystem::create_directories(data_home_ + "/config/gtk-3.0");
    std::ofstream(data_home_ + "/config/gtk-3.0/settings.ini")
        << "[Settings]\ngtk-cursor-blink-timeout=" << BLINK_TIMEOUT_SECONDS << "\n";
    const std::string script = data_home_ + "/caret.js";
    std::ofstream(script) << SCRIPT;
    auto node = NodeInspector::start_with({"--inspect=127.0.0.1:0", script});
    ASSERT_TRUE(node);
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())},
                              window_environment(*display_, *bus_, data_home_));
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);
    const OpenedScript opened =
        open_with_quick_open(display_->name(), WINDOW_TITLE, *frame, "caret.js", SCRIPT_LINES, seconds(90), "caret");
    ASSERT_EQ(opened.fault, "") << inspector.err();
    const LineNumber& line = opened.lines[0];

    // A click right of the first line's text puts the caret at its end, and it blinks.
    ASSERT_TRUE(click_at(display_->name(), frame->x + TEXT_RIGHT - 20, line.y));
    const std::set<LineRow> blinking = looks_over(display_->name(), *frame, line, std::chrono::milliseconds(2500));
    ASSERT_GE(blinking.size(), 2u) << "the caret never blinked: "
                                   << keep_screenshot(take_screenshot(display_->name()), "caret_blinking");
    int shown_dark = 0;
    for (const LineRow& look : blinking) shown_dark = std::max(shown_dark, look.dark);

    // Past the timeout, with no input, the row keeps one look: the caret shown.
    sleep(BLINK_TIMEOUT_SECONDS + 1);
    const std::set<LineRow> resting = looks_over(display_->name(), *frame, line, std::chrono::milliseconds(3000));
    EXPECT_EQ(resting.size(), 1u) << "still blinking: " << keep_screenshot(take_screenshot(display_->name()), "caret_resting");
    EXPECT_EQ(resting.begin()->dark, shown_dark) << "the caret rests hidden";

    // The next click blinks it again.
    ASSERT_TRUE(click_at(display_->name(), frame->x + TEXT_RIGHT - 20, line.y));
    EXPECT_GE(looks_over(display_->name(), *frame, line, std::chrono::milliseconds(2500)).size(), 2u);
    request_window_close(display_->name(), WINDOW_TITLE);
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0);
}

}  // namespace
}  // namespace brimly::test

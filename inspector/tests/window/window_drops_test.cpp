// A profile dragged from a file manager (the test, through the XDND protocol) and dropped on the
// Performance panel of the real window opens there, as in Chrome: WebKit alone hands the page no
// File for it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "editor_screen.hpp"
#include "live_session.hpp"
#include "node_inspector.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::seconds;

// The Performance tab of node_app's strip (measured on a screenshot of the 800 x 600 window).
constexpr int PERFORMANCE_TAB_X = 407;

// Pixels of strong colour in the panel below the tab strip: a loaded profile's overview and flame
// chart are full of them, the empty panel's landing page has next to none.
int coloured_pixels(const Screenshot& shot, const WindowFrame& frame) {
    int count = 0;
    for (int y = frame.y + 60; y < frame.y + static_cast<int>(frame.height) - 10 && y < shot.height; ++y) {
        for (int x = frame.x + 10; x < frame.x + static_cast<int>(frame.width) - 10 && x < shot.width; ++x) {
            const std::uint32_t p = shot.at(x, y);
            const int r = static_cast<int>(p >> 16 & 0xff), g = static_cast<int>(p >> 8 & 0xff), b = static_cast<int>(p & 0xff);
            const int high = std::max({r, g, b}), low = std::min({r, g, b});
            if (high - low > 80) ++count;
        }
    }
    return count;
}

class WindowDrops : public WindowSessionTest {};

TEST_F(WindowDrops, DroppedCpuProfileOpensInPerformance) {
    // A real profile of node's own.
    const std::string profiles = data_home_ + "/profiles";
    const ProcessResult profiled =
        run_process({*NodeInspector::executable(), "--cpu-prof", "--cpu-prof-dir=" + profiles, "--cpu-prof-name=busy.cpuprofile",
                     "-e", "let s = 0; const end = Date.now() + 300; while (Date.now() < end) s += Math.sqrt(s + 1);"});
    ASSERT_EQ(profiled.exit_status, 0) << profiled.err;
    const std::string profile = profiles + "/busy.cpuprofile";
    ASSERT_TRUE(std::filesystem::exists(profile));

    auto node = NodeInspector::start();
    ASSERT_TRUE(node);
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())},
                              window_environment(*display_, *bus_, data_home_));
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);

    // The Performance panel, empty: its landing page (its Record button's blue, a few hundred
    // pixels), once the strip is there to click.
    std::optional<Screenshot> shot;
    ASSERT_TRUE(eventually(
        [&] {
            click_at(display_->name(), frame->x + PERFORMANCE_TAB_X, frame->y + 13);
            sleep(1);
            shot = take_screenshot(display_->name());
            const int coloured = shot ? coloured_pixels(*shot, *frame) : 0;
            return coloured > 100 && coloured < 2000;
        },
        seconds(60)))
        << keep_screenshot(shot, "drops_panel");
    sleep(2);
    shot = take_screenshot(display_->name());
    ASSERT_TRUE(shot);
    const int before = coloured_pixels(*shot, *frame);

    ASSERT_TRUE(drop_uri_list(display_->name(), WINDOW_TITLE, frame->x + 400, frame->y + 300, "file://" + profile + "\r\n"))
        << "the window did not take the drop";
    const bool opened = eventually(
        [&] {
            shot = take_screenshot(display_->name());
            return shot && coloured_pixels(*shot, *frame) > before + 10000;
        },
        seconds(30));
    EXPECT_TRUE(opened) << before << " -> " << (shot ? coloured_pixels(*shot, *frame) : -1) << "; "
                        << keep_screenshot(shot, "drops_opened") << "\n" << inspector.err();
    // Still the live frontend on the same session.
    EXPECT_EQ(node->process().stderr_text().find("Debugger ending"), std::string::npos);
    request_window_close(display_->name(), WINDOW_TITLE);
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0);
}

}  // namespace
}  // namespace brimly::test

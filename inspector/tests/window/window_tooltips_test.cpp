// The page's tooltips in the real window: shown on hover, gone at the click that opens a menu and
// not back over it, and shown again for the next title the pointer reaches, as in Chromium.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "editor_screen.hpp"
#include "live_session.hpp"
#include "node_inspector.hpp"
#include "window/inspector_window.hpp"

// Last: Xlib's macros (None, Status) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace brimly::test {
namespace {

using std::chrono::seconds;

// node_app's Console (measured on a screenshot of the 800 x 600 window): its tab, its toolbar's
// log level menu ("Log level: Default levels") and its settings button ("Console settings").
constexpr int CONSOLE_TAB_X = 120;
constexpr int LOG_LEVELS_X = 635;
constexpr int SETTINGS_X = 780;
constexpr int TOOLBAR_Y = 40;

// Moves the pointer to (x, y) of the screen through XTest, as a person moves a mouse.
bool move_pointer(const std::string& display_name, int x, int y) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

// GTK's tooltip is a black box just below the toolbar; nothing of the page there is black.
int tooltip_pixels(const Screenshot& shot, const WindowFrame& frame) {
    int count = 0;
    for (int y = frame.y + 50; y < frame.y + 90; ++y) {
        for (int x = frame.x + 450; x < frame.x + static_cast<int>(frame.width); ++x) {
            const std::uint32_t p = shot.at(x, y);
            if ((p >> 16 & 0xff) < 16 && (p >> 8 & 0xff) < 16 && (p & 0xff) < 16) ++count;
        }
    }
    return count;
}

class WindowTooltips : public WindowSessionTest {
protected:
    // Whether a tooltip comes (`shown`) or stays away for as long as one takes to come.
    bool tooltip_comes(const WindowFrame& frame, std::optional<Screenshot>& shot) {
        return eventually(
            [&] {
                shot = take_screenshot(display_->name());
                return shot && tooltip_pixels(*shot, frame) > 1000;
            },
            seconds(5));
    }
};

TEST_F(WindowTooltips, AClickHidesTheTooltipUntilThePointerReachesAnotherTitle) {
    auto node = NodeInspector::start();
    ASSERT_TRUE(node);
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())},
                              window_environment(*display_, *bus_, data_home_));
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);

    // The Console, its log level menu hovered until its tooltip shows.
    std::optional<Screenshot> shot;
    ASSERT_TRUE(eventually(
        [&] {
            click_at(display_->name(), frame->x + CONSOLE_TAB_X, frame->y + 13);
            move_pointer(display_->name(), frame->x + LOG_LEVELS_X, frame->y + TOOLBAR_Y);
            move_pointer(display_->name(), frame->x + LOG_LEVELS_X + 1, frame->y + TOOLBAR_Y);
            return tooltip_comes(*frame, shot);
        },
        seconds(90)))
        << keep_screenshot(shot, "tooltip_hover") << "\n" << inspector.err();

    // The click opens the menu below; the pointer moves on the button and into the menu, and no
    // tooltip covers the menu's entries.
    ASSERT_TRUE(click_at(display_->name(), frame->x + LOG_LEVELS_X + 1, frame->y + TOOLBAR_Y));
    for (const int dy : {1, 2, 12, 20}) {
        usleep(300'000);
        move_pointer(display_->name(), frame->x + LOG_LEVELS_X + 2, frame->y + TOOLBAR_Y + dy);
    }
    EXPECT_FALSE(tooltip_comes(*frame, shot)) << keep_screenshot(shot, "tooltip_over_menu");

    // The menu closed, another button's title shows its tooltip.
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"Escape"}));
    ASSERT_TRUE(move_pointer(display_->name(), frame->x + SETTINGS_X, frame->y + TOOLBAR_Y));
    ASSERT_TRUE(move_pointer(display_->name(), frame->x + SETTINGS_X + 1, frame->y + TOOLBAR_Y));
    EXPECT_TRUE(tooltip_comes(*frame, shot)) << keep_screenshot(shot, "tooltip_next_title");
    request_window_close(display_->name(), WINDOW_TITLE);
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0);
}

}  // namespace
}  // namespace brimly::test

// Debugging in the real window as a user does it, with keys and clicks through XTest: open a
// script with Ctrl+P, set breakpoints of each kind from the line-number gutter, and see the script
// pause with its execution line painted; expand a logged object in the Console with a click, and
// click an address in it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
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

// A pixel of text or of an icon rather than the light theme's background.
bool dark(std::uint32_t rgb) {
    return ((rgb >> 16 & 0xff) + (rgb >> 8 & 0xff) + (rgb & 0xff)) / 3 < 0x90;
}

// The screen rows from `top` to `bottom` (inclusive, relative to the window) that hold a dark
// pixel in the Console's left half.
int text_rows(const Screenshot& shot, const WindowFrame& frame, int top, int bottom) {
    int rows = 0;
    for (int y = frame.y + top; y <= frame.y + bottom && y < shot.height; ++y) {
        for (int x = frame.x + 4; x < frame.x + 400 && x < shot.width; ++x) {
            if (dark(shot.at(x, y))) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

// The Console's first message stands in the rows 60 to 78 of an 800 x 600 window, below the
// tab strip and the Console's toolbar (measured on a screenshot); the prompt line under it.
constexpr int FIRST_MESSAGE_TOP = 60;
// The middle of the Console's tab (measured on a screenshot of node_app.html).
constexpr int CONSOLE_TAB_X = 120;
constexpr int FIRST_MESSAGE_BOTTOM = 77;
constexpr int BELOW_TOP = 80;
constexpr int BELOW_BOTTOM = 160;

// WebKit has no ShadowRoot.getSelection, which the object tree calls on a click: without the
// compatibility script's stand-in the click throws and the object stays closed.
class WindowConsole : public WindowSessionTest {};

TEST_F(WindowConsole, LoggedObjectExpandsOnAClick) {
    const std::string script = data_home_ + "/order.js";
    std::ofstream(script) << "const order = { id: 7, customer: { name: 'Ada' }, lines: [1, 2, 3], paid: false };\n"
                             "console.log(order);\nsetInterval(() => {}, 1000);\n";
    auto node = NodeInspector::start_with({"--inspect=127.0.0.1:0", script});
    ASSERT_TRUE(node);
    Environment env = window_environment(*display_, *bus_, data_home_);
    env.set.emplace_back("BRIMLY_INSPECTOR_WEB_CONSOLE", "1");
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())}, env);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);

    // The Console's tab, the second of node_app's tab strip after Connection; the message comes
    // from the target's store.
    std::optional<Screenshot> shot;
    const bool logged = eventually(
        [&] {
            click_at(display_->name(), frame->x + CONSOLE_TAB_X, frame->y + 13);
            shot = take_screenshot(display_->name());
            return shot && text_rows(*shot, *frame, FIRST_MESSAGE_TOP, FIRST_MESSAGE_BOTTOM) > 0;
        },
        seconds(60));
    ASSERT_TRUE(logged) << keep_screenshot(shot, "console_message") << "\n" << inspector.err();
    sleep(2);
    shot = take_screenshot(display_->name());
    ASSERT_TRUE(shot);
    const int closed_rows = text_rows(*shot, *frame, BELOW_TOP, BELOW_BOTTOM);

    // The triangle is the message's first mark from the left.
    int triangle_x = -1;
    const int row_y = frame->y + (FIRST_MESSAGE_TOP + FIRST_MESSAGE_BOTTOM) / 2;
    for (int x = frame->x + 4; x < frame->x + 400 && triangle_x < 0; ++x) {
        for (int y = row_y - 4; y <= row_y + 4; ++y) {
            if (dark(shot->at(x, y))) triangle_x = x;
        }
    }
    ASSERT_GE(triangle_x, 0) << keep_screenshot(shot, "console_message");
    ASSERT_TRUE(click_at(display_->name(), triangle_x + 2, row_y));

    // Open: a row for each of its four properties and its prototype under the message.
    const bool expanded = eventually(
        [&] {
            shot = take_screenshot(display_->name());
            return shot && text_rows(*shot, *frame, BELOW_TOP, BELOW_BOTTOM) >= closed_rows + 30;
        },
        seconds(20));
    EXPECT_TRUE(expanded) << closed_rows << " rows closed; " << keep_screenshot(shot, "console_expanded") << "\n"
                          << inspector.err();
    EXPECT_EQ(inspector.err().find("getSelection"), std::string::npos) << inspector.err();
    request_window_close(display_->name(), WINDOW_TITLE);
    EXPECT_EQ(inspector.wait_for_exit(seconds(60)), 0);
}

// A link's blue, as the Console paints an address in a message.
bool link_blue(std::uint32_t rgb) {
    const int r = static_cast<int>(rgb >> 16 & 0xff), g = static_cast<int>(rgb >> 8 & 0xff),
              b = static_cast<int>(rgb & 0xff);
    return b > 150 && b > r + 80 && b > g + 30;
}

// An address in console output, clicked, opens in the desktop's default browser (here a command
// of the test's own that writes down what it was given), and the window stays on the frontend.
TEST_F(WindowConsole, ClickedOutsideLinkOpensInTheBrowserAndTheFrontendStays) {
    const std::string applications = data_home_ + "/data/applications";
    std::filesystem::create_directories(applications);
    const std::string opened = data_home_ + "/opened.txt";
    const std::string browser = data_home_ + "/browser.sh";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    std::ofstream(applications + "/brimly-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser << " %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::filesystem::create_directories(data_home_ + "/config");
    std::ofstream(data_home_ + "/config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=brimly-test-browser.desktop\n"
        << "x-scheme-handler/http=brimly-test-browser.desktop\n";

    const std::string script = data_home_ + "/docs.js";
    std::ofstream(script) << "console.log('https://example.invalid/guide?page=2');\nsetInterval(() => {}, 1000);\n";
    auto node = NodeInspector::start_with({"--inspect=127.0.0.1:0", script});
    ASSERT_TRUE(node);
    Environment env = window_environment(*display_, *bus_, data_home_);
    env.set.emplace_back("BRIMLY_INSPECTOR_WEB_CONSOLE", "1");
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())}, env);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);

    // The Console with the message; the link is its leftmost blue, left of the source's link.
    std::optional<Screenshot> shot;
    int link_x = -1;
    const int row_y = frame->y + (FIRST_MESSAGE_TOP + FIRST_MESSAGE_BOTTOM) / 2;
    const bool shown = eventually(
        [&] {
            click_at(display_->name(), frame->x + CONSOLE_TAB_X, frame->y + 13);
            shot = take_screenshot(display_->name());
            if (!shot) return false;
            for (int x = frame->x + 4; x < frame->x + 500 && link_x < 0; ++x) {
                for (int y = row_y - 5; y <= row_y + 5; ++y) {
                    if (link_blue(shot->at(x, y))) link_x = x;
                }
            }
            return link_x >= 0;
        },
        seconds(60));
    ASSERT_TRUE(shown) << keep_screenshot(shot, "console_link") << "\n" << inspector.err();
    sleep(2);
    ASSERT_TRUE(click_at(display_->name(), link_x + 20, row_y));

    const auto browsed = [&] {
        std::ifstream in(opened);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(eventually([&] { return !browsed().empty(); }, seconds(20)))
        << keep_screenshot(take_screenshot(display_->name()), "console_link_clicked") << "\n" << inspector.err();
    sleep(2);
    EXPECT_EQ(browsed(), "https://example.invalid/guide?page=2\n");
    // Still the frontend, still attached: its message is where it was.
    shot = take_screenshot(display_->name());
    ASSERT_TRUE(shot);
    EXPECT_GT(text_rows(*shot, *frame, FIRST_MESSAGE_TOP, FIRST_MESSAGE_BOTTOM), 0) << keep_screenshot(shot, "console_link_after");
    EXPECT_EQ(node->process().stderr_text().find("Debugger ending"), std::string::npos);
    request_window_close(display_->name(), WINDOW_TITLE);
    EXPECT_EQ(inspector.wait_for_exit(seconds(60)), 0);
}

// The window's own duties, as Chrome's DevTools host does them: the desktop's clipboard, drops,
// zoom. Each starts node on a script that logs one line and stays, and the window on it.
// The first row (relative to the window) of the selected Console tab's blue underline; -1 if none.
int tab_underline(const Screenshot& shot, const WindowFrame& frame) {
    for (int y = frame.y; y < frame.y + 80 && y < shot.height; ++y) {
        if (link_blue(shot.at(frame.x + CONSOLE_TAB_X, y))) return y - frame.y;
    }
    return -1;
}

constexpr int ZOOMED_MESSAGE_TOP = 78;
constexpr int ZOOMED_MESSAGE_BOTTOM = 94;

class WindowDuties : public WindowSessionTest {
protected:
    struct Attached {
        std::unique_ptr<NodeInspector> node;
        std::unique_ptr<CapturedProcess> inspector;
        WindowFrame frame;
    };

    // node on a script logging `line`, the window attached to it showing the Console with the line.
    std::optional<Attached> attach(const std::string& line) {
        const std::string script = data_home_ + "/duties.js";
        std::ofstream(script) << "console.log('" << line << "');\nsetInterval(() => {}, 1000);\n";
        Attached attached;
        attached.node = NodeInspector::start_with({"--inspect=127.0.0.1:0", script});
        if (!attached.node) return std::nullopt;
        return reattach(std::move(attached));
    }

    // A window of its own on the same node, its message between rows `top` and `bottom`.
    std::optional<Attached> reattach(Attached attached, int top = FIRST_MESSAGE_TOP, int bottom = FIRST_MESSAGE_BOTTOM) {
        Environment env = window_environment(*display_, *bus_, data_home_);
        env.set.emplace_back("BRIMLY_INSPECTOR_WEB_CONSOLE", "1");
        attached.inspector = std::make_unique<CapturedProcess>(
            std::vector<std::string>{BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(attached.node->port())}, env);
        std::optional<WindowFrame> frame;
        eventually([&] { return (frame = window_frame(display_->name(), WINDOW_TITLE)).has_value(); }, ATTACH_TIMEOUT);
        bool shown = false;
        std::optional<Screenshot> shot;
        if (frame) {
            shown = eventually(
                [&] {
                    click_at(display_->name(), frame->x + CONSOLE_TAB_X, frame->y + 13);
                    shot = take_screenshot(display_->name());
                    return shot && text_rows(*shot, *frame, top, bottom) > 0;
                },
                seconds(90));
        }
        if (!frame || !shown) {
            ADD_FAILURE() << "no Console message: " << keep_screenshot(shot, "duties_console") << "\n"
                          << attached.inspector->err();
            return std::nullopt;
        }
        attached.frame = *frame;
        sleep(1);
        return attached;
    }

    void close(Attached& attached) {
        request_window_close(display_->name(), WINDOW_TITLE);
        EXPECT_EQ(attached.inspector->wait_for_exit(seconds(60)), 0);
    }

    [[nodiscard]] std::string zoom_file() const { return data_home_ + "/data/brimly_inspector/zoom"; }
    [[nodiscard]] std::string saved_zoom() const {
        std::ifstream in(zoom_file());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// copy(x) in the Console (no user's gesture reaches the page's clipboard call: the text comes
// back from node first) and a string both land on the desktop's clipboard, read as another
// program pastes.
TEST_F(WindowDuties, CopyInTheConsoleReachesTheDesktopClipboard) {
    auto attached = attach("ready");
    ASSERT_TRUE(attached);
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"text:copy({ id: 7, name: 'Ada' })", "Return"}));
    std::optional<std::string> pasted;
    EXPECT_TRUE(eventually(
        [&] {
            pasted = clipboard_text(display_->name());
            return pasted && pasted->find("\"name\": \"Ada\"") != std::string::npos;
        },
        seconds(20)))
        << (pasted ? *pasted : "(no clipboard)") << "\n"
        << keep_screenshot(take_screenshot(display_->name()), "duties_copy") << "\n"
        << attached->inspector->err();
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"text:copy('plain ' + 6 * 7)", "Return"}));
    EXPECT_TRUE(eventually(
        [&] {
            pasted = clipboard_text(display_->name());
            return pasted == "plain 42";
        },
        seconds(20)))
        << (pasted ? *pasted : "(no clipboard)");
    EXPECT_EQ(attached->inspector->err().find("NotAllowedError"), std::string::npos) << attached->inspector->err();
    close(*attached);
}

// "Copy object" from a logged object's menu: the frontend asks node for the object's JSON first,
// so the copy comes long after the click.
TEST_F(WindowDuties, CopyObjectFromTheMenuReachesTheDesktopClipboard) {
    const std::string script = data_home_ + "/duties.js";
    std::ofstream(script) << "console.log({ id: 7, name: 'Ada' });\nsetInterval(() => {}, 1000);\n";
    Attached attached;
    attached.node = NodeInspector::start_with({"--inspect=127.0.0.1:0", script});
    ASSERT_TRUE(attached.node);
    auto shown = reattach(std::move(attached));
    ASSERT_TRUE(shown);
    const WindowFrame& frame = shown->frame;
    // A right click on the message's "Object"; the menu opens at the pointer, "Copy object" its
    // first entry (measured on a screenshot).
    const int x = frame.x + 65, y = frame.y + (FIRST_MESSAGE_TOP + FIRST_MESSAGE_BOTTOM) / 2;
    ASSERT_TRUE(click_at(display_->name(), x, y, 3));
    sleep(2);
    const auto menu = take_screenshot(display_->name());
    ASSERT_TRUE(click_at(display_->name(), x + 40, y + 20));
    std::optional<std::string> pasted;
    EXPECT_TRUE(eventually(
        [&] {
            pasted = clipboard_text(display_->name());
            return pasted && pasted->find("\"name\": \"Ada\"") != std::string::npos;
        },
        seconds(20)))
        << (pasted ? *pasted : "(no clipboard)") << "; " << keep_screenshot(menu, "duties_menu") << "\n"
        << shown->inspector->err();
    close(*shown);
}

// A file dragged from a file manager and dropped on the Console: WebKit's own answer is to show
// the file in place of the frontend (node then ends the session); the frontend stays instead.
TEST_F(WindowDuties, DroppedFileLeavesTheFrontendInPlace) {
    auto attached = attach("still here");
    ASSERT_TRUE(attached);
    const std::string dropped = data_home_ + "/dropped.txt";
    std::ofstream(dropped) << "DROPPED FILE TEXT\n";
    const WindowFrame& frame = attached->frame;
    ASSERT_TRUE(drop_uri_list(display_->name(), WINDOW_TITLE, frame.x + 300, frame.y + 300,
                              "file://" + dropped + "\r\n"))
        << "the window did not take the drop";
    sleep(3);
    const auto shot = take_screenshot(display_->name());
    ASSERT_TRUE(shot);
    EXPECT_GT(text_rows(*shot, frame, FIRST_MESSAGE_TOP, FIRST_MESSAGE_BOTTOM), 0) << keep_screenshot(shot, "duties_drop");
    EXPECT_EQ(attached->node->process().stderr_text().find("Debugger ending"), std::string::npos);
    // Still the live frontend: what is typed now is evaluated in node.
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"text:process.stderr.write('after drop\\n')", "Return"}));
    EXPECT_TRUE(attached->node->process().wait_for_stderr_line("after drop", seconds(20)))
        << keep_screenshot(take_screenshot(display_->name()), "duties_drop_after") << "\n" << attached->inspector->err();
    close(*attached);
}

// Ctrl+= zooms the page by Chrome's steps (the tab strip's text grows), the factor is saved, and
// the next start shows it: Ctrl+- there steps down from it, not from 100 %.
TEST_F(WindowDuties, ZoomKeysZoomAndTheFactorOutlivesTheProgram) {
    auto attached = attach("zoom");
    ASSERT_TRUE(attached);
    const WindowFrame frame = attached->frame;
    const auto before = take_screenshot(display_->name());
    ASSERT_TRUE(before);
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"Control_L+equal", "Control_L+equal"}));
    EXPECT_TRUE(eventually([&] { return saved_zoom() == "1.25\n"; }, seconds(10))) << saved_zoom();
    sleep(2);
    const auto after = take_screenshot(display_->name());
    ASSERT_TRUE(after);
    // The Console tab's blue underline, the tab strip's bottom, stands a quarter lower.
    const int underline_before = tab_underline(*before, frame), underline_after = tab_underline(*after, frame);
    EXPECT_GT(underline_before, 0) << keep_screenshot(before, "duties_zoom_before");
    EXPECT_GE(underline_after, underline_before * 5 / 4 - 1)
        << underline_before << " -> " << underline_after << "; " << keep_screenshot(before, "duties_zoom_before") << " "
        << keep_screenshot(after, "duties_zoom_after");
    close(*attached);

    // Waits for the message where it stands at 125 %; the step down below shows the view kept it.
    attached->inspector.reset();
    auto again = reattach(std::move(*attached), ZOOMED_MESSAGE_TOP, ZOOMED_MESSAGE_BOTTOM);
    ASSERT_TRUE(again);
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"Control_L+minus"}));
    EXPECT_TRUE(eventually([&] { return saved_zoom() == "1.1\n"; }, seconds(10))) << saved_zoom();
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"Control_L+0"}));
    EXPECT_TRUE(eventually([&] { return saved_zoom() == "1\n"; }, seconds(10))) << saved_zoom();
    close(*again);
}

}  // namespace
}  // namespace brimly::test

namespace brimly::test {
namespace {

// Where scripts/setup.sh puts a node with network inspection (Debian's has none).
constexpr char NODE_WITH_NETWORK[] = "/opt/brimly-node-network/bin/node";

// A script's fetch() calls to a server of its own, every 300 ms.
constexpr char FETCHING_SCRIPT[] = R"JS(
const http = require('http');
const server = http.createServer((request, response) => response.end('{"ok":true}'));
server.listen(0, '127.0.0.1', () => {
  const url = 'http://127.0.0.1:' + server.address().port + '/orders?id=7';
  setInterval(() => fetch(url).then((r) => r.text()).then(() => console.error('fetched')), 300);
});
)JS";

class WindowNetwork : public WindowSessionTest {};

// The Network panel lists the requests of a node run with --experimental-network-inspection,
// through the program's hub as the frontend sees any other domain.
TEST_F(WindowNetwork, TheNetworkPanelListsANodeScriptsRequests) {
    if (!std::filesystem::exists(NODE_WITH_NETWORK)) GTEST_SKIP() << NODE_WITH_NETWORK << " is missing: run scripts/setup.sh";
    const std::string script = data_home_ + "/fetching.js";
    std::ofstream(script) << FETCHING_SCRIPT;
    auto node = NodeInspector::start_node_at(NODE_WITH_NETWORK,
                                             {"--experimental-network-inspection", "--inspect=127.0.0.1:0", script});
    ASSERT_TRUE(node);
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())},
                              window_environment(*display_, *bus_, data_home_));
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);

    // The Network tab (node_app's fourth); its table's rows begin below the overview, at 208.
    constexpr int NETWORK_TAB_X = 256;
    constexpr int FIRST_ROW_TOP = 208;
    constexpr int FIFTH_ROW_BOTTOM = 312;
    std::optional<Screenshot> shot;
    const bool listed = eventually(
        [&] {
            click_at(display_->name(), frame->x + NETWORK_TAB_X, frame->y + 13);
            shot = take_screenshot(display_->name());
            return shot && text_rows(*shot, *frame, FIRST_ROW_TOP, FIFTH_ROW_BOTTOM) >= 40;
        },
        seconds(60));
    EXPECT_TRUE(listed) << keep_screenshot(shot, "network_panel") << "\n" << inspector.err();
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0);
}

}  // namespace
}  // namespace brimly::test

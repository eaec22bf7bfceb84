// Debugging in the real window as a user does it, with keys and clicks through XTest: open a
// script with Ctrl+P, set breakpoints of each kind from the line-number gutter, and see the script
// pause with its execution line painted; expand a logged object in the Console with a click, and
// click an address in it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
        ASSERT_EQ(set_breakpoint_with_a_click(display_->name(), *frame, target, c.name), "") << inspector.err();
    } else {
        ASSERT_TRUE(open_context_menu(display_->name(), target.x, target.y)) << inspector.err();
        // The entry's editor opens below the line and moves the rows under it down (once the menu
        // has gone, all of them are seen again): only then is what follows typed into it, not
        // into the script.
        const auto editor_at = std::find(c.menu_keys.begin(), c.menu_keys.end(), "pause");
        ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {c.menu_keys.begin(), editor_at}));
        if (editor_at != c.menu_keys.end()) {
            const std::size_t below = static_cast<std::size_t>(c.line);
            std::optional<Screenshot> shot;
            ASSERT_TRUE(eventually(
                [&] {
                    shot = take_screenshot(display_->name());
                    if (!shot) return false;
                    const auto rows = line_numbers(*shot, *frame);
                    return rows.size() == lines.size() && rows[below].y > lines[below].y + 10;
                },
                STEP_TIMEOUT))
                << "no breakpoint editor; " << keep_screenshot(shot, std::string(c.name) + "_editor");
            ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {editor_at + 1, c.menu_keys.end()}));
        }
    }

    if (!c.pauses) {
        // Logged at every beat, and never paused.
        ASSERT_TRUE(node->process().wait_for_stderr_line("logged ", STEP_TIMEOUT)) << inspector.err();
        const long beat_before = last_beat(node->process());
        const std::size_t logged_before = count_of(node->process().stderr_text(), "logged ");
        EXPECT_TRUE(eventually(
            [&] {
                return last_beat(node->process()) > beat_before + 10 &&
                       count_of(node->process().stderr_text(), "logged ") > logged_before + 10;
            },
            STEP_TIMEOUT))
            << node->process().stderr_text();
        return;
    }
    ASSERT_TRUE(beat_stops(node->process(), seconds(60))) << "the script never paused\n" << inspector.err();
    if (c.beat_modulus != 0) {
        // Only where the condition holds: resumed (F8), the script pauses again one modulus on,
        // where a plain breakpoint would stop at the next beat.
        const long first = last_beat(node->process());
        EXPECT_EQ(first % c.beat_modulus, 3) << node->process().stderr_text();
        ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"F8"}));
        ASSERT_TRUE(eventually([&] { return last_beat(node->process()) > first; }, STEP_TIMEOUT));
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
        // "Add logpoint…". The condition and the log message are typed, after "pause", into the
        // editor it opens.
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
// pixel in the Console's left half, from `left` on.
int text_rows(const Screenshot& shot, const WindowFrame& frame, int top, int bottom, int left = 4) {
    int rows = 0;
    for (int y = frame.y + top; y <= frame.y + bottom && y < shot.height; ++y) {
        for (int x = frame.x + left; x < frame.x + 400 && x < shot.width; ++x) {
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
// Where a message's text reaches and an empty Console's prompt does not: the prompt's chevron
// and caret stand in the first message's rows until a message pushes them down.
constexpr int PAST_THE_PROMPT = 40;

// node on a script of the test's and the program's window attached to it, shown on one of
// node_app's tabs: how every test below begins. The frontend's own console goes to the program's
// standard error, for the failure messages.
class WindowOnScript : public WindowSessionTest {
protected:
    struct Attached {
        std::unique_ptr<NodeInspector> node;
        std::unique_ptr<CapturedProcess> inspector;
        WindowFrame frame;
    };

    // node running `script`, saved as `file_name` in the test's folder, with `arguments` before it;
    // `node` empty for the node on PATH.
    std::unique_ptr<NodeInspector> start_script(const std::string& file_name, const std::string& script,
                                                const std::vector<std::string>& arguments = {"--inspect=127.0.0.1:0"},
                                                const std::string& node = "") {
        const std::string path = data_home_ + "/" + file_name;
        std::ofstream(path) << script;
        std::vector<std::string> argv = arguments;
        argv.push_back(path);
        return node.empty() ? NodeInspector::start_with(argv) : NodeInspector::start_node_at(node, argv);
    }

    // A window of its own on attached.node, once node says the page has attached and the window
    // is on the screen; a failure of the test when not.
    bool open_window(Attached& attached) {
        Environment env = window_environment(*display_, *bus_, data_home_);
        env.set.emplace_back("BRIMLY_INSPECTOR_WEB_CONSOLE", "1");
        if (!path_.empty()) env.set.emplace_back("PATH", path_);
        attached.inspector = std::make_unique<CapturedProcess>(
            std::vector<std::string>{BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(attached.node->port())}, env);
        if (!attached.node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) {
            ADD_FAILURE() << "the page never attached\n" << attached.inspector->err();
            return false;
        }
        std::optional<WindowFrame> frame;
        if (!eventually([&] { return (frame = window_frame(display_->name(), WINDOW_TITLE)).has_value(); },
                        STEP_TIMEOUT)) {
            ADD_FAILURE() << "no window\n" << attached.inspector->err();
            return false;
        }
        attached.frame = *frame;
        return true;
    }

    // Clicks the tab of node_app's strip at `tab_x` until `shown` holds for the screen (its last
    // screenshot in `shot`): the first clicks can come before the strip is there.
    template <class Shown>
    bool show_tab(const WindowFrame& frame, int tab_x, Shown shown, std::optional<Screenshot>& shot,
                  std::chrono::seconds timeout = seconds(90)) {
        return eventually(
            [&] {
                click_at(display_->name(), frame.x + tab_x, frame.y + 13);
                shot = take_screenshot(display_->name());
                return shot && shown(*shot);
            },
            timeout);
    }

    // The Console until its first message stands between the rows `top` and `bottom`; a failure
    // of the test, with the screenshot kept as `name`, when not.
    bool show_console_message(const Attached& attached, const std::string& name, int top = FIRST_MESSAGE_TOP,
                              int bottom = FIRST_MESSAGE_BOTTOM) {
        std::optional<Screenshot> shot;
        const WindowFrame& frame = attached.frame;
        if (show_tab(
                frame, CONSOLE_TAB_X,
                [&](const Screenshot& s) { return text_rows(s, frame, top, bottom, PAST_THE_PROMPT) > 0; }, shot)) {
            return true;
        }
        ADD_FAILURE() << "no Console message: " << keep_screenshot(shot, name) << "\n" << attached.inspector->err();
        return false;
    }

    // node on `script` and a window on it (see start_script()).
    std::optional<Attached> attach(const std::string& file_name, const std::string& script,
                                   const std::vector<std::string>& arguments = {"--inspect=127.0.0.1:0"},
                                   const std::string& node = "") {
        Attached attached;
        attached.node = start_script(file_name, script, arguments, node);
        if (!attached.node) {
            ADD_FAILURE() << "node did not start on " << file_name;
            return std::nullopt;
        }
        if (!open_window(attached)) return std::nullopt;
        return attached;
    }

    // The same, shown on the Console with the script's first message.
    std::optional<Attached> attach_console(const std::string& file_name, const std::string& script) {
        auto attached = attach(file_name, script);
        if (!attached || !show_console_message(*attached, file_name)) return std::nullopt;
        return attached;
    }

    void close(Attached& attached) {
        EXPECT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
        EXPECT_EQ(attached.inspector->wait_for_exit(EXIT_TIMEOUT), 0);
    }

    // The program's PATH, when a test gives it commands of its own.
    std::string path_;
};

// WebKit has no ShadowRoot.getSelection, which the object tree calls on a click: without the
// compatibility script's stand-in the click throws and the object stays closed.
class WindowConsole : public WindowOnScript {};

TEST_F(WindowConsole, LoggedObjectExpandsOnAClick) {
    // The message comes from the target's store.
    auto attached = attach_console(
        "order.js", "const order = { id: 7, customer: { name: 'Ada' }, lines: [1, 2, 3], paid: false };\n"
                    "console.log(order);\nsetInterval(() => {}, 1000);\n");
    ASSERT_TRUE(attached);
    const WindowFrame& frame = attached->frame;
    const CapturedProcess& inspector = *attached->inspector;
    sleep(2);
    std::optional<Screenshot> shot = take_screenshot(display_->name());
    ASSERT_TRUE(shot);
    const int closed_rows = text_rows(*shot, frame, BELOW_TOP, BELOW_BOTTOM);

    // The triangle is the message's first mark from the left.
    int triangle_x = -1;
    const int row_y = frame.y + (FIRST_MESSAGE_TOP + FIRST_MESSAGE_BOTTOM) / 2;
    for (int x = frame.x + 4; x < frame.x + 400 && triangle_x < 0; ++x) {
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
            return shot && text_rows(*shot, frame, BELOW_TOP, BELOW_BOTTOM) >= closed_rows + 30;
        },
        STEP_TIMEOUT);
    EXPECT_TRUE(expanded) << closed_rows << " rows closed; " << keep_screenshot(shot, "console_expanded") << "\n"
                          << inspector.err();
    EXPECT_EQ(inspector.err().find("getSelection"), std::string::npos) << inspector.err();
    close(*attached);
}

// A link's blue, as the Console paints an address in a message.
bool link_blue(std::uint32_t rgb) {
    const int r = static_cast<int>(rgb >> 16 & 0xff), g = static_cast<int>(rgb >> 8 & 0xff),
              b = static_cast<int>(rgb & 0xff);
    return b > 150 && b > r + 80 && b > g + 30;
}

// How the desktop opens a link: GIO's default browser (a desktop file and mimeapps.list of the
// test's own), or, without one, xdg-open (a command of the test's own on PATH, with its exit
// status).
struct LinkCase {
    const char* name;
    bool default_browser;
    int xdg_open_status;
    // Who gets the address: the default browser, or xdg-open; with neither, the window says so.
    bool browser_opens;
    bool xdg_open_opens;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class WindowLinks : public WindowOnScript, public ::testing::WithParamInterface<LinkCase> {};

// Dark pixels in the window's bottom right corner, where the window's notice stands.
int notice_ink(const Screenshot& shot, const WindowFrame& frame) {
    int ink = 0;
    const int right = frame.x + static_cast<int>(frame.width) - 14, bottom = frame.y + static_cast<int>(frame.height) - 14;
    for (int y = bottom - 20; y < bottom && y < shot.height; ++y) {
        for (int x = right - 120; x < right && x < shot.width; ++x) ink += dark(shot.at(x, y)) ? 1 : 0;
    }
    return ink;
}

// An address in console output, clicked, goes to what the desktop opens links with, and the
// window stays on the frontend; when nothing opens it, a notice over the frontend says so.
TEST_P(WindowLinks, ClickedOutsideLinkOpensInTheBrowserAndTheFrontendStays) {
    const LinkCase& c = GetParam();
    const auto recorder = [&](const std::string& name, int status) {
        const std::string command = data_home_ + "/bin/" + name;
        std::filesystem::create_directories(data_home_ + "/bin");
        std::ofstream(command) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << data_home_ << "/" << name
                               << ".txt'\nexit " << status << "\n";
        std::filesystem::permissions(command, std::filesystem::perms::owner_all);
        return command;
    };
    const auto opened_by = [&](const std::string& name) {
        std::ifstream in(data_home_ + "/" + name + ".txt");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    recorder("xdg-open", c.xdg_open_status);
    if (c.default_browser) {
        const std::string applications = data_home_ + "/data/applications";
        std::filesystem::create_directories(applications);
        std::ofstream(applications + "/brimly-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << recorder("browser", 0) << " %u\n"
            << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::filesystem::create_directories(data_home_ + "/config");
        std::ofstream(data_home_ + "/config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=brimly-test-browser.desktop\n"
            << "x-scheme-handler/http=brimly-test-browser.desktop\n";
    }
    const char* path = std::getenv("PATH");
    path_ = data_home_ + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin");

    auto attached = attach("docs.js", "console.log('https://example.invalid/guide?page=2');\nsetInterval(() => {}, 1000);\n");
    ASSERT_TRUE(attached);
    const WindowFrame& frame = attached->frame;
    const CapturedProcess& inspector = *attached->inspector;

    // The Console with the message; the link is its leftmost blue, left of the source's link.
    std::optional<Screenshot> shot;
    int link_x = -1;
    const int row_y = frame.y + (FIRST_MESSAGE_TOP + FIRST_MESSAGE_BOTTOM) / 2;
    const auto link_shown = [&](const Screenshot& s) {
        for (int x = frame.x + 4; x < frame.x + 500 && link_x < 0; ++x) {
            for (int y = row_y - 5; y <= row_y + 5; ++y) {
                if (link_blue(s.at(x, y))) link_x = x;
            }
        }
        return link_x >= 0;
    };
    ASSERT_TRUE(show_tab(frame, CONSOLE_TAB_X, link_shown, shot))
        << keep_screenshot(shot, "console_link") << "\n" << inspector.err();
    sleep(2);
    const int ink_before = notice_ink(*shot, frame);
    ASSERT_TRUE(click_at(display_->name(), link_x + 20, row_y));

    const std::string address = "https://example.invalid/guide?page=2\n";
    const std::string asked = c.browser_opens ? "browser" : "xdg-open";
    EXPECT_TRUE(eventually([&] { return !opened_by(asked).empty(); }, STEP_TIMEOUT))
        << asked << " never asked; " << keep_screenshot(take_screenshot(display_->name()), "console_link_clicked")
        << "\n" << inspector.err();
    // Time for a notice to come, or for a second opening that should not.
    sleep(2);
    EXPECT_EQ(opened_by(asked), address);
    if (c.browser_opens) {
        EXPECT_EQ(opened_by("xdg-open"), "");
    }
    // Still the frontend, still attached: its message is where it was.
    shot = take_screenshot(display_->name());
    ASSERT_TRUE(shot);
    EXPECT_GT(text_rows(*shot, frame, FIRST_MESSAGE_TOP, FIRST_MESSAGE_BOTTOM), 0) << keep_screenshot(shot, "console_link_after");
    const bool opened = c.browser_opens || c.xdg_open_opens;
    EXPECT_EQ(notice_ink(*shot, frame) > ink_before + 400, !opened)
        << ink_before << " -> " << notice_ink(*shot, frame) << "; " << keep_screenshot(shot, "console_link_notice");
    EXPECT_EQ(attached->node->process().stderr_text().find("Debugger ending"), std::string::npos);
    close(*attached);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, WindowLinks,
    ::testing::Values(LinkCase{"DefaultBrowser", true, 0, true, false},
                      // No default: GIO finds none, xdg-open picks the browser.
                      LinkCase{"XdgOpenWithoutDefault", false, 0, false, true},
                      // xdg-open's status when it has no way to open the address.
                      LinkCase{"NothingOpens", false, 3, false, false}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A line of text on the screen: its first and last row, and the rightmost column of its ink
// (relative to the window).
struct TextLine {
    int top = 0;
    int bottom = 0;
    int right = 0;
};

// The lines of text in the Console's left half from `top` to `bottom` (rows relative to the
// window): runs of rows with ink, where a gap of a few rows (a letter's pale thin strokes) does
// not end a line. The messages' source links stand right of it.
std::vector<TextLine> text_lines(const Screenshot& shot, const WindowFrame& frame, int top, int bottom) {
    constexpr int LINE_GAP = 4;
    std::vector<TextLine> lines;
    int blank = LINE_GAP;
    for (int y = frame.y + top; y <= frame.y + bottom && y < shot.height; ++y) {
        int right = -1;
        for (int x = frame.x + 4; x < frame.x + 400 && x < shot.width; ++x) {
            if (dark(shot.at(x, y))) right = x - frame.x;
        }
        if (right < 0) {
            ++blank;
            continue;
        }
        if (blank >= LINE_GAP) lines.push_back({y - frame.y, y - frame.y, right});
        blank = 0;
        lines.back().bottom = y - frame.y;
        lines.back().right = std::max(lines.back().right, right);
    }
    return lines;
}

std::string describe(const std::vector<TextLine>& lines) {
    std::string text;
    for (const TextLine& line : lines) {
        text += "[rows " + std::to_string(line.top) + "-" + std::to_string(line.bottom) + " to x " +
                std::to_string(line.right) + "] ";
    }
    return text;
}

// Four messages of distinct widths on the screen, so each is known by its line's extent; only
// the third holds "kiwi".
constexpr char FRUIT_SCRIPT[] = R"JS(console.log('apple');
console.log('banana bread with walnuts');
console.log('kiwi and lime');
console.log('plum pudding with a long list of spices');
setInterval(() => {}, 1000);
)JS";

// A point in the Console toolbar's filter box, and the bottom of the rows below the four
// messages, where the prompt stands (measured on a screenshot).
constexpr int FILTER_X = 300;
constexpr int FILTER_Y = 40;
constexpr int MESSAGES_BOTTOM = 200;

// Text typed into the Console's filter box leaves the messages that hold it and hides the others,
// as in Chromium. (The box stands in the page's document, in no shadow root: it needs no shadow
// root's getSelection().)
TEST_F(WindowConsole, FilterBoxHidesTheLinesThatDoNotMatch) {
    auto attached = attach_console("fruit.js", FRUIT_SCRIPT);
    ASSERT_TRUE(attached);
    const WindowFrame& frame = attached->frame;
    std::optional<Screenshot> shot;
    std::vector<TextLine> before;
    ASSERT_TRUE(eventually(
        [&] {
            shot = take_screenshot(display_->name());
            if (shot) before = text_lines(*shot, frame, FIRST_MESSAGE_TOP - 4, MESSAGES_BOTTOM);
            return before.size() == 4;
        },
        STEP_TIMEOUT))
        << "not the four messages: " << describe(before) << keep_screenshot(shot, "filter_before") << "\n"
        << attached->inspector->err();

    ASSERT_TRUE(click_at(display_->name(), frame.x + FILTER_X, frame.y + FILTER_Y));
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"text:kiwi"}));
    // One line left, as wide as the kiwi line was: the other three rows are empty.
    std::vector<TextLine> after;
    const bool filtered = eventually(
        [&] {
            shot = take_screenshot(display_->name());
            if (shot) after = text_lines(*shot, frame, FIRST_MESSAGE_TOP - 4, MESSAGES_BOTTOM);
            return after.size() == 1 && std::abs(after[0].right - before[2].right) <= 2;
        },
        STEP_TIMEOUT);
    EXPECT_TRUE(filtered) << describe(before) << "-> " << describe(after) << keep_screenshot(shot, "filter_after")
                          << "\n" << attached->inspector->err();
    // In the first message's place.
    if (filtered) {
        EXPECT_LE(std::abs(after[0].top - before[0].top), 3) << describe(before) << "-> " << describe(after);
    }
    close(*attached);
}

// Pauses at its debugger statement every 300 ms; what it writes next is computed from the
// settings that its local `job` holds, as they stand after the pause.
constexpr char FACTOR_SCRIPT[] = R"JS(let beats = 0;
const settings = { factor: 2 };
setInterval(function beat() {
  const job = settings;
  debugger;
  console.error('beat ' + (++beats) + ' product ' + job.factor * 21);
}, 300);
)JS";

// A number's blue in the Scope pane's values.
bool number_blue(std::uint32_t rgb) {
    const int r = static_cast<int>(rgb >> 16 & 0xff), g = static_cast<int>(rgb >> 8 & 0xff),
              b = static_cast<int>(rgb & 0xff);
    return r < 60 && g >= 30 && g <= 110 && b >= 130 && b <= 200;
}

// Where numbers stand in the Sources panel's sidebar, right of the call stack's blue marker: one
// box (window-relative) for each line that holds some, from the top.
struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const Box&, const Box&) = default;
};
std::vector<Box> sidebar_numbers(const Screenshot& shot, const WindowFrame& frame) {
    std::vector<Box> boxes;
    int blank = 4;
    for (int y = frame.y + 60; y < frame.y + static_cast<int>(frame.height) - 10 && y < shot.height; ++y) {
        bool any = false;
        for (int x = frame.x + 600; x < frame.x + static_cast<int>(frame.width) && x < shot.width; ++x) {
            if (!number_blue(shot.at(x, y))) continue;
            const int wx = x - frame.x, wy = y - frame.y;
            if (!any && blank >= 4) boxes.push_back({wx, wy, wx, wy});
            any = true;
            Box& box = boxes.back();
            box.left = std::min(box.left, wx);
            box.right = std::max(box.right, wx);
            box.bottom = wy;
        }
        blank = any ? 0 : blank + 1;
    }
    return boxes;
}

std::string describe(const std::vector<Box>& boxes) {
    std::string text;
    for (const Box& box : boxes) {
        text += "[" + std::to_string(box.left) + "," + std::to_string(box.top) + " to " + std::to_string(box.right) +
                "," + std::to_string(box.bottom) + "] ";
    }
    return text;
}

class WindowScope : public WindowOnScript {};

// Paused, the local object opened in the Scope pane, its property's value double-clicked, a new
// value typed and Enter: once resumed (F8) the script computes with it. (This frontend marks a
// scope's own variables read-only, in Chromium too: what can be edited there is a property of an
// object a local holds.) Without a shadow root's getSelection() the value's editor throws as it
// opens, before it listens for Enter, and the script goes on with the old value.
TEST_F(WindowScope, AValueEditedInTheScopePaneIsWhatTheScriptComputesWithNext) {
    auto attached = attach("factor.js", FACTOR_SCRIPT);
    ASSERT_TRUE(attached);
    const WindowFrame& frame = attached->frame;
    ChildProcess& node = attached->node->process();
    ASSERT_TRUE(beat_stops(node, ATTACH_TIMEOUT)) << "never paused\n" << attached->inspector->err();
    const long paused_at = last_beat(node);

    // Paused, the window shows Sources; Scope's Local holds `this` and `job: {factor: 2}`, whose
    // preview's 2 is the sidebar's one number. The row's first mark is its triangle, the name
    // follows: a click on the name and the Right key open it (a click on a triangle is the
    // Console test's, and needs getSelection() too).
    std::optional<Screenshot> shot;
    std::vector<Box> closed;
    ASSERT_TRUE(eventually(
        [&] {
            shot = take_screenshot(display_->name());
            if (shot) closed = sidebar_numbers(*shot, frame);
            return closed.size() == 1;
        },
        STEP_TIMEOUT))
        << describe(closed) << keep_screenshot(shot, "scope_paused") << "\n" << attached->inspector->err();
    sleep(1);
    shot = take_screenshot(display_->name());
    ASSERT_TRUE(shot);
    const int job_y = frame.y + (closed[0].top + closed[0].bottom) / 2;
    int triangle_x = -1;
    for (int x = frame.x + 580; x < frame.x + 640 && triangle_x < 0; ++x) {
        for (int y = job_y - 4; y <= job_y + 4; ++y) {
            if (dark(shot->at(x, y))) triangle_x = x;
        }
    }
    ASSERT_GE(triangle_x, 0) << keep_screenshot(shot, "scope_paused");
    ASSERT_TRUE(click_at(display_->name(), triangle_x + 20, job_y));
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"Right"}));

    // Open, the row keeps only the name, and `factor: 2` stands below it.
    std::vector<Box> open;
    ASSERT_TRUE(eventually(
        [&] {
            shot = take_screenshot(display_->name());
            if (shot) open = sidebar_numbers(*shot, frame);
            return open.size() == 1 && open[0].top > closed[0].bottom;
        },
        STEP_TIMEOUT))
        << "the object did not open: " << describe(open) << keep_screenshot(shot, "scope_open") << "\n"
        << attached->inspector->err();
    sleep(1);
    // The value's digits: after the edit, in the same place, another number's.
    const Box value = open[0];
    const auto digits = [&](const Screenshot& s) {
        std::set<int> points;
        for (int y = frame.y + value.top - 2; y <= frame.y + value.bottom + 2; ++y) {
            for (int x = frame.x + value.left - 4; x <= frame.x + value.right + 8; ++x) {
                if (number_blue(s.at(x, y))) points.insert((y - frame.y) * 10000 + x - frame.x);
            }
        }
        return points;
    };
    const std::set<int> old_digits = digits(*shot);
    ASSERT_TRUE(double_click_at(display_->name(), frame.x + (value.left + value.right) / 2,
                                frame.y + (value.top + value.bottom) / 2));
    sleep(1);
    const auto editing = take_screenshot(display_->name());
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"text:5", "Return"}));
    // Shown as a number again (what the open editor holds is black), and another one: the
    // frontend has set it in node, and a resume no longer races it.
    const bool shown = eventually(
        [&] {
            shot = take_screenshot(display_->name());
            if (!shot) return false;
            const std::set<int> now = digits(*shot);
            return !now.empty() && now != old_digits;
        },
        STEP_TIMEOUT);
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"F8"}));

    // The next beat, written after the resume, is computed with 5.
    const std::string next = "beat " + std::to_string(paused_at + 1) + " product ";
    const auto written = node.wait_for_stderr_line(next, STEP_TIMEOUT);
    ASSERT_TRUE(written) << "never resumed: " << keep_screenshot(take_screenshot(display_->name()), "scope_resume")
                         << "\n" << attached->inspector->err();
    EXPECT_EQ(*written, next + "105") << (shown ? "" : "the pane never showed a new value; ")
                                      << keep_screenshot(editing, "scope_editing") << " "
                                      << keep_screenshot(shot, "scope_edited") << "\n" << attached->inspector->err();
    EXPECT_EQ(attached->inspector->err().find("getSelection"), std::string::npos) << attached->inspector->err();
    close(*attached);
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

// The object both copy tests log or copy, as the frontend writes it out.
bool holds_ada_json(const std::string& text) { return text.find("\"name\": \"Ada\"") != std::string::npos; }

class WindowDuties : public WindowOnScript {
protected:
    // node on a script logging `line`, the window attached to it showing the Console with the line.
    std::optional<Attached> attach(const std::string& line) {
        auto attached = attach_console("duties.js", "console.log('" + line + "');\nsetInterval(() => {}, 1000);\n");
        if (attached) sleep(1);
        return attached;
    }

    // A window of its own on the same node, its message between rows `top` and `bottom`.
    std::optional<Attached> reattach(Attached attached, int top = FIRST_MESSAGE_TOP, int bottom = FIRST_MESSAGE_BOTTOM) {
        if (!open_window(attached) || !show_console_message(attached, "duties_console", top, bottom)) return std::nullopt;
        sleep(1);
        return attached;
    }

    // Whether the desktop's clipboard comes to hold text that `wanted` takes, read as another
    // program pastes; `pasted` is the last text read.
    bool clipboard_comes_to(const std::function<bool(const std::string&)>& wanted, std::optional<std::string>& pasted) {
        return eventually(
            [&] {
                pasted = clipboard_text(display_->name());
                return pasted && wanted(*pasted);
            },
            STEP_TIMEOUT);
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
    EXPECT_TRUE(clipboard_comes_to(holds_ada_json, pasted))
        << (pasted ? *pasted : "(no clipboard)") << "\n"
        << keep_screenshot(take_screenshot(display_->name()), "duties_copy") << "\n"
        << attached->inspector->err();
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"text:copy('plain ' + 6 * 7)", "Return"}));
    EXPECT_TRUE(clipboard_comes_to([](const std::string& text) { return text == "plain 42"; }, pasted))
        << (pasted ? *pasted : "(no clipboard)");
    EXPECT_EQ(attached->inspector->err().find("NotAllowedError"), std::string::npos) << attached->inspector->err();
    close(*attached);
}

// "Copy object" from a logged object's menu: the frontend asks node for the object's JSON first,
// so the copy comes long after the click.
TEST_F(WindowDuties, CopyObjectFromTheMenuReachesTheDesktopClipboard) {
    auto shown = attach_console("duties.js", "console.log({ id: 7, name: 'Ada' });\nsetInterval(() => {}, 1000);\n");
    ASSERT_TRUE(shown);
    sleep(1);
    const WindowFrame& frame = shown->frame;
    // A right click on the message's "Object"; the menu opens at the pointer, "Copy object" its
    // first entry (measured on a screenshot).
    const int x = frame.x + 65, y = frame.y + (FIRST_MESSAGE_TOP + FIRST_MESSAGE_BOTTOM) / 2;
    ASSERT_TRUE(open_context_menu(display_->name(), x, y)) << shown->inspector->err();
    const auto menu = take_screenshot(display_->name());
    ASSERT_TRUE(click_at(display_->name(), x + 40, y + 20));
    std::optional<std::string> pasted;
    EXPECT_TRUE(clipboard_comes_to(holds_ada_json, pasted))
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
    EXPECT_TRUE(attached->node->process().wait_for_stderr_line("after drop", STEP_TIMEOUT))
        << keep_screenshot(take_screenshot(display_->name()), "duties_drop_after") << "\n" << attached->inspector->err();
    close(*attached);
}

// Ctrl+= zooms the page by Chrome's steps (the tab strip's text grows), the factor is saved, and
// the next start shows it: Ctrl+- there steps down from it, not from 100 %.
TEST_F(WindowDuties, ZoomKeysZoomAndTheFactorOutlivesTheProgram) {
    auto attached = attach("zoom");
    ASSERT_TRUE(attached);
    const WindowFrame frame = attached->frame;
    // The tab strip as drawn at 100 %, once its underline is there.
    std::optional<Screenshot> before;
    int underline_before = -1;
    EXPECT_TRUE(eventually(
        [&] {
            before = take_screenshot(display_->name());
            underline_before = before ? tab_underline(*before, frame) : -1;
            return underline_before > 0;
        },
        STEP_TIMEOUT))
        << keep_screenshot(before, "duties_zoom_before");
    ASSERT_TRUE(before);
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"Control_L+equal", "Control_L+equal"}));
    EXPECT_TRUE(eventually([&] { return saved_zoom() == "1.25\n"; }, STEP_TIMEOUT)) << saved_zoom();
    // The Console tab's blue underline, the tab strip's bottom, stands a quarter lower once the
    // page is drawn again at 125 %.
    std::optional<Screenshot> after;
    int underline_after = -1;
    eventually(
        [&] {
            after = take_screenshot(display_->name());
            underline_after = after ? tab_underline(*after, frame) : -1;
            return underline_after >= underline_before * 5 / 4 - 1;
        },
        STEP_TIMEOUT);
    ASSERT_TRUE(after);
    EXPECT_GE(underline_after, underline_before * 5 / 4 - 1)
        << underline_before << " -> " << underline_after << "; " << keep_screenshot(before, "duties_zoom_before") << " "
        << keep_screenshot(after, "duties_zoom_after");
    close(*attached);

    // Waits for the message where it stands at 125 %; the step down below shows the view kept it.
    attached->inspector.reset();
    auto again = reattach(std::move(*attached), ZOOMED_MESSAGE_TOP, ZOOMED_MESSAGE_BOTTOM);
    ASSERT_TRUE(again);
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"Control_L+minus"}));
    EXPECT_TRUE(eventually([&] { return saved_zoom() == "1.1\n"; }, STEP_TIMEOUT)) << saved_zoom();
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"Control_L+0"}));
    EXPECT_TRUE(eventually([&] { return saved_zoom() == "1\n"; }, STEP_TIMEOUT)) << saved_zoom();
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

class WindowNetwork : public WindowOnScript {};

// The Network panel lists the requests of a node run with --experimental-network-inspection,
// through the program's hub as the frontend sees any other domain.
TEST_F(WindowNetwork, TheNetworkPanelListsANodeScriptsRequests) {
    if (!std::filesystem::exists(NODE_WITH_NETWORK)) GTEST_SKIP() << NODE_WITH_NETWORK << " is missing: run scripts/setup.sh";
    auto attached = attach("fetching.js", FETCHING_SCRIPT, {"--experimental-network-inspection", "--inspect=127.0.0.1:0"},
                           NODE_WITH_NETWORK);
    ASSERT_TRUE(attached);
    const WindowFrame& frame = attached->frame;

    // The Network tab (node_app's fourth); its table's rows begin below the overview, at 208.
    constexpr int NETWORK_TAB_X = 256;
    constexpr int FIRST_ROW_TOP = 208;
    constexpr int FIFTH_ROW_BOTTOM = 312;
    std::optional<Screenshot> shot;
    const bool listed = show_tab(
        frame, NETWORK_TAB_X, [&](const Screenshot& s) { return text_rows(s, frame, FIRST_ROW_TOP, FIFTH_ROW_BOTTOM) >= 40; },
        shot, seconds(60));
    EXPECT_TRUE(listed) << keep_screenshot(shot, "network_panel") << "\n" << attached->inspector->err();
    close(*attached);
}

}  // namespace
}  // namespace brimly::test

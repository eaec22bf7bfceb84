// The real window through the program's hub, as a user works in it under Xvfb with keys and
// clicks, on each node this machine has: the Sources panel's Node tab, a breakpoint clicked in a
// required module and in a worker_threads worker, a worker's `debugger;`, a finished script let
// go with its console kept, an --inspect-wait script's worker let run, a breakpoint kept across
// restarts under --follow; and the hub's refusals on the real program's port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "editor_screen.hpp"
#include "live_session.hpp"
#include "loopback_peer.hpp"
#include "node_inspector.hpp"
#include "node_scripts.hpp"
#include "node_cases.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::seconds;

// Dark ink on the light theme: text, icons.
bool dark(std::uint32_t rgb) { return ((rgb >> 16 & 0xff) + (rgb >> 8 & 0xff) + (rgb & 0xff)) / 3 < 0x90; }

// The Console's first message, below its tab strip and toolbar, and the Console's tab (measured
// on screenshots of node_app.html in the 800 x 600 window).
constexpr int CONSOLE_TAB_X = 120;
constexpr int FIRST_MESSAGE_TOP = 60;
constexpr int FIRST_MESSAGE_BOTTOM = 77;

// Rows from `top` to `bottom` (relative to the window) with ink in the Console's left half, right
// of where the prompt's chevron and caret stand when the Console is empty.
int console_text_rows(const Screenshot& shot, const WindowFrame& frame, int top, int bottom) {
    int rows = 0;
    for (int y = frame.y + top; y <= frame.y + bottom && y < shot.height; ++y) {
        for (int x = frame.x + 40; x < frame.x + 400 && x < shot.width; ++x) {
            if (dark(shot.at(x, y))) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

class HubWindow : public WindowSessionTest, public ::testing::WithParamInterface<NodeCase> {
protected:
    void SetUp() override {
        if (GetParam().path != nullptr && !std::filesystem::exists(GetParam().path)) {
            GTEST_SKIP() << GetParam().path << " is missing: scripts/setup.sh installs it";
        }
        WindowSessionTest::SetUp();
    }

    std::unique_ptr<NodeInspector> start_node(const std::vector<std::string>& arguments) const {
        return GetParam().path != nullptr ? NodeInspector::start_node_at(GetParam().path, arguments)
                                          : NodeInspector::start_with(arguments);
    }

    // The program on `arguments`, with what the frontend reports on its standard error.
    std::unique_ptr<CapturedProcess> open_window(const std::vector<std::string>& arguments) const {
        Environment env = window_environment(*display_, *bus_, data_home_);
        env.set.emplace_back("BRIMLY_INSPECTOR_WEB_CONSOLE", "1");
        std::vector<std::string> argv{BRIMLY_INSPECTOR_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<CapturedProcess>(argv, env);
    }

    // Starts node on the script, opens the window on it and waits until node has its debugger.
    struct Session {
        std::unique_ptr<NodeInspector> node;
        std::unique_ptr<CapturedProcess> inspector;
        WindowFrame frame;
    };
    std::optional<Session> attach(const std::string& script) const {
        Session session;
        session.node = start_node({"--inspect=127.0.0.1:0", script});
        if (!session.node) {
            ADD_FAILURE() << "node did not start its inspector";
            return std::nullopt;
        }
        session.inspector = open_window({"127.0.0.1:" + std::to_string(session.node->port())});
        if (!session.node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) {
            ADD_FAILURE() << "the frontend never attached\n" << session.inspector->err();
            return std::nullopt;
        }
        const auto frame = window_frame(display_->name(), WINDOW_TITLE);
        if (!frame) {
            ADD_FAILURE() << "no window";
            return std::nullopt;
        }
        session.frame = *frame;
        return session;
    }

    void close(Session& session) const {
        ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
        EXPECT_EQ(session.inspector->wait_for_exit(EXIT_TIMEOUT), 0) << session.inspector->err();
    }
};

// A script and a module it requires from a folder of its own, with line counts that tell them
// apart in the editor (the editor numbers the empty line after the last line feed too).
constexpr char MAIN_SCRIPT[] = R"JS(const { tick } = require('./lib/ticker.js');
let beats = 0;
setInterval(() => {
  beats += 1;
  tick(beats);
}, 100);
)JS";
constexpr std::size_t MAIN_LINES = 7;
// The paused line is short: the row's paint is looked for right of its text.
constexpr char TICKER_MODULE[] = R"JS(const say = (text) => process.stderr.write(text + '\n');
exports.tick = function tick(n) {
  say('beat ' + n);
};
)JS";
constexpr std::size_t TICKER_LINES = 5;
constexpr std::size_t TICKER_BEAT_LINE = 3;

// The navigator's rows (relative to the window): "(no domain)" first, then "file://"; each row is
// 22 pixels high (measured on a screenshot).
constexpr int NAVIGATOR_FIRST_ROW_Y = 70;
constexpr int NAVIGATOR_ROW_HEIGHT = 22;
constexpr int NAVIGATOR_TEXT_X = 80;
constexpr int NAVIGATOR_RIGHT = 220;

// The navigator paints a script file's icon orange (#e96725); folders are blue, domains grey.
bool file_icon_orange(std::uint32_t rgb) {
    const int r = static_cast<int>(rgb >> 16 & 0xff), g = static_cast<int>(rgb >> 8 & 0xff),
              b = static_cast<int>(rgb & 0xff);
    return r > 200 && g > 80 && g < 130 && b < 70;
}

// A file row of the navigator: where its icon begins (deeper rows are indented further) and the
// middle of its row, on the screen.
struct FileRow {
    int icon_x;
    int y;
};

std::vector<FileRow> navigator_files(const Screenshot& shot, const WindowFrame& frame) {
    std::vector<FileRow> rows;
    int top = -1;
    int left = 0;
    for (int y = frame.y + NAVIGATOR_FIRST_ROW_Y - 10; y < frame.y + 560 && y < shot.height; ++y) {
        int row_left = -1;
        for (int x = frame.x; x < frame.x + NAVIGATOR_RIGHT && row_left < 0; ++x) {
            if (file_icon_orange(shot.at(x, y))) row_left = x;
        }
        if (row_left >= 0 && top < 0) {
            top = y;
            left = row_left;
        } else if (row_left >= 0) {
            left = std::min(left, row_left);
        } else if (top >= 0) {
            rows.push_back({left, (top + y - 1) / 2});
            top = -1;
        }
    }
    return rows;
}

// The Sources panel opens on its Node tab, which lists the script's files by folder: the module
// in its own folder, a level deeper, sorted before the script as folders come before files. Each
// row opens its own file in the editor, and a breakpoint clicked on the module's line number
// there pauses the script.
TEST_P(HubWindow, TheNodeTabListsTheScriptsFilesAndABreakpointInTheRequiredModulePauses) {
    std::filesystem::create_directories(data_home_ + "/app/lib");
    const std::string script = data_home_ + "/app/main.js";
    std::ofstream(script) << MAIN_SCRIPT;
    std::ofstream(data_home_ + "/app/lib/ticker.js") << TICKER_MODULE;
    auto session = attach(script);
    ASSERT_TRUE(session);
    const WindowFrame& frame = session->frame;
    ChildProcess& node = session->node->process();
    ASSERT_TRUE(node.wait_for_stderr_line("beat 1", ATTACH_TIMEOUT));

    // The second row, "file://", once it is there: selected with a click, opened with the arrow
    // keys down to the module's folder (the folders above the script are one row).
    const int file_row_y = frame.y + NAVIGATOR_FIRST_ROW_Y + NAVIGATOR_ROW_HEIGHT;
    std::optional<Screenshot> shot;
    const bool domains = eventually(
        [&] {
            shot = take_screenshot(display_->name());
            if (!shot) return false;
            for (int x = frame.x + 40; x < frame.x + NAVIGATOR_RIGHT; ++x) {
                if (dark(shot->at(x, file_row_y))) return true;
            }
            return false;
        },
        seconds(60));
    ASSERT_TRUE(domains) << "the Node tab lists no file:// domain; " << keep_screenshot(shot, "hub_node_tab")
                         << "\n" << session->inspector->err();
    ASSERT_TRUE(click_at(display_->name(), frame.x + NAVIGATOR_TEXT_X, file_row_y));
    sleep(1);
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"Right", "pause", "Down", "Right", "pause", "Down", "Right"}));

    std::vector<FileRow> files;
    const bool listed = eventually(
        [&] {
            shot = take_screenshot(display_->name());
            if (shot) files = navigator_files(*shot, frame);
            return files.size() == 2;
        },
        STEP_TIMEOUT);
    ASSERT_TRUE(listed) << files.size() << " file rows; " << keep_screenshot(shot, "hub_node_tab_files") << "\n"
                        << session->inspector->err();
    // lib/ticker.js, then main.js a level up.
    EXPECT_GT(files[0].icon_x, files[1].icon_x + 6) << keep_screenshot(shot, "hub_node_tab_files");

    // A click on a row shows that file: told apart by its number of lines.
    const auto open_row = [&](const FileRow& row, std::size_t lines, const std::string& name) {
        std::vector<LineNumber> shown;
        eventually(
            [&] {
                click_at(display_->name(), row.icon_x + 40, row.y);
                return eventually(
                    [&] {
                        shot = take_screenshot(display_->name());
                        if (shot) shown = line_numbers(*shot, frame);
                        return shown.size() == lines;
                    },
                    seconds(5));
            },
            STEP_TIMEOUT);
        EXPECT_EQ(shown.size(), lines) << name << "; " << keep_screenshot(shot, "hub_" + name);
        return shown;
    };
    open_row(files[1], MAIN_LINES, "main_js");
    const std::vector<LineNumber> ticker = open_row(files[0], TICKER_LINES, "ticker_js");
    ASSERT_EQ(ticker.size(), TICKER_LINES);
    EXPECT_GT(last_beat(node), 0);

    const LineNumber target = ticker[TICKER_BEAT_LINE - 1];
    ASSERT_EQ(set_breakpoint_with_a_click(display_->name(), frame, target, "hub_ticker_breakpoint"), "")
        << session->inspector->err();
    EXPECT_TRUE(beat_stops(node, seconds(60))) << "the script never paused\n" << session->inspector->err();
    EXPECT_EQ(execution_line_fault(display_->name(), frame, ticker, TICKER_BEAT_LINE, "hub_ticker_paused"), "");
    close(*session);
}

// A worker_threads worker is a target of its own through the hub: its `debugger;` pauses the
// worker while the main thread goes on.
constexpr char DEBUGGER_WORKER_SCRIPT[] = R"JS(
const { Worker } = require('worker_threads');
let mainTicks = 0;
setInterval(() => console.error('main tick ' + (++mainTicks)), 100);
new Worker(`
  let ticks = 0;
  setInterval(() => console.error('worker tick ' + (++ticks)), 100);
  setInterval(function pauseHere() { debugger; }, 300);
`, { eval: true });
)JS";

TEST_P(HubWindow, AWorkerRunsAndPausesAtItsDebuggerStatementWhileTheMainThreadGoesOn) {
    const std::string script = data_home_ + "/workers.js";
    std::ofstream(script) << DEBUGGER_WORKER_SCRIPT;
    auto session = attach(script);
    ASSERT_TRUE(session);
    ChildProcess& node = session->node->process();
    // The worker may have started before any debugger came, or be held until the page has it.
    ASSERT_TRUE(eventually([&] { return last_count(node, "worker tick ") > 0; }, ATTACH_TIMEOUT))
        << "the worker never ran\n" << session->inspector->err() << "\nnode: " << node.stderr_text();
    ASSERT_TRUE(count_stops(node, "worker tick ", ATTACH_TIMEOUT))
        << "the worker was never paused\n" << node.stderr_text();
    const long main_ticks = last_count(node, "main tick ");
    sleep(1);
    EXPECT_GT(last_count(node, "main tick "), main_ticks) << "the main thread stopped too";
    close(*session);
}

// A worker from a file of its own, which the user opens with Ctrl+P and breaks in with a click on
// a line number: the worker stops there, the main thread goes on.
constexpr char WORKER_MAIN_SCRIPT[] = R"JS(const { Worker } = require('worker_threads');
let mainTicks = 0;
setInterval(() => process.stderr.write('main tick ' + (++mainTicks) + '\n'), 100);
new Worker(require('path').join(__dirname, 'ticking_worker.js'));
)JS";
constexpr char TICKING_WORKER[] = R"JS(let ticks = 0;
setInterval(function tick() {
  ticks += 1;
  process.stderr.write('worker tick ' + ticks + '\n');
}, 100);
)JS";
constexpr std::size_t WORKER_LINES = 6;
constexpr std::size_t WORKER_TICK_LINE = 4;

TEST_P(HubWindow, ABreakpointClickedInAWorkersSourcePausesTheWorkerAndTheMainThreadGoesOn) {
    const std::string script = data_home_ + "/main_thread.js";
    std::ofstream(script) << WORKER_MAIN_SCRIPT;
    std::ofstream(data_home_ + "/ticking_worker.js") << TICKING_WORKER;
    auto session = attach(script);
    ASSERT_TRUE(session);
    ChildProcess& node = session->node->process();
    ASSERT_TRUE(eventually([&] { return last_count(node, "worker tick ") > 0; }, ATTACH_TIMEOUT))
        << "the worker never ran\n" << session->inspector->err() << "\nnode: " << node.stderr_text();

    const OpenedScript opened = open_with_quick_open(display_->name(), WINDOW_TITLE, session->frame,
                                                     "ticking_worker.js", WORKER_LINES, seconds(90), "hub_worker_js");
    ASSERT_EQ(opened.fault, "") << session->inspector->err();
    const LineNumber target = opened.lines[WORKER_TICK_LINE - 1];
    ASSERT_EQ(set_breakpoint_with_a_click(display_->name(), session->frame, target, "hub_worker_breakpoint"), "")
        << session->inspector->err();
    ASSERT_TRUE(count_stops(node, "worker tick ", seconds(60)))
        << "the worker was never paused\n" << session->inspector->err() << "\nnode: " << node.stderr_text();
    const long main_ticks = last_count(node, "main tick ");
    sleep(1);
    EXPECT_GT(last_count(node, "main tick "), main_ticks) << "the main thread stopped too";
    EXPECT_EQ(execution_line_fault(display_->name(), session->frame, opened.lines, WORKER_TICK_LINE, "hub_worker_paused"),
              "");

    // F8 resumes the worker, which stops at its next tick.
    const long worker_ticks = last_count(node, "worker tick ");
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"F8"}));
    EXPECT_TRUE(eventually([&] { return last_count(node, "worker tick ") > worker_ticks; }, STEP_TIMEOUT));
    EXPECT_TRUE(count_stops(node, "worker tick ", seconds(60)));
    EXPECT_EQ(last_count(node, "worker tick "), worker_ticks + 1);
    close(*session);
}

// A script that runs to its end under --follow: node says it waits for its debugger, the hub lets
// it go on that word, node exits, and the page keeps the console the script wrote to.
constexpr char FINISHING_SCRIPT[] =
    "console.log('the script ran to its end');\n"
    "process.stderr.write('script ran\\n');\n";
constexpr char WAITING_FOR_DISCONNECT[] = "Waiting for the debugger to disconnect...";
// Behaviour, not a benchmark: letting go takes one message; this bound is far beyond that.
constexpr seconds LET_GO_LIMIT{10};

TEST_P(HubWindow, AFinishedScriptIsLetGoAndThePageKeepsItsConsole) {
    const std::string script = data_home_ + "/finish.js";
    std::ofstream(script) << FINISHING_SCRIPT;
    const std::string address = "127.0.0.1:" + std::to_string(free_loopback_port());
    auto inspector = open_window({"--follow", address});
    ASSERT_TRUE(eventually([&] { return window_with_title_exists(display_->name(), WINDOW_TITLE); }, ATTACH_TIMEOUT))
        << inspector->err();
    auto node = start_node({"--inspect-wait=" + address, script});
    ASSERT_TRUE(node) << "node did not start its inspector at " << address;
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
    ASSERT_TRUE(node->process().wait_for_stderr_line("script ran", ATTACH_TIMEOUT)) << "the script never ran";
    ASSERT_TRUE(node->process().wait_for_stderr_line(WAITING_FOR_DISCONNECT, ATTACH_TIMEOUT));
    EXPECT_EQ(node->process().wait_for_exit(LET_GO_LIMIT), 0) << "node still waits for its debugger";
    EXPECT_TRUE(inspector->running());

    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);
    std::optional<Screenshot> shot;
    const bool kept = eventually(
        [&] {
            click_at(display_->name(), frame->x + CONSOLE_TAB_X, frame->y + 13);
            shot = take_screenshot(display_->name());
            return shot && console_text_rows(*shot, *frame, FIRST_MESSAGE_TOP, FIRST_MESSAGE_BOTTOM) > 0;
        },
        STEP_TIMEOUT);
    EXPECT_TRUE(kept) << "the console is empty; " << keep_screenshot(shot, "hub_finished_console") << "\n"
                      << inspector->err();
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector->wait_for_exit(EXIT_TIMEOUT), 0);
}

// Under --inspect-wait a worker_threads worker is held at its start as well, until its debugger
// tells it to run: the script, its worker and all, runs to its end with no key pressed, and its
// node is let go and exits, with the window on that node and under --follow alike.
constexpr char WAITING_WORKER_SCRIPT[] = R"JS(const { Worker } = require('worker_threads');
new Worker("process.stderr.write('worker ran\\n');", { eval: true });
)JS";

TEST_P(HubWindow, AnInspectWaitScriptsWorkerRunsAndTheScriptFinishesWithNoKeyPressed) {
    const std::string script = data_home_ + "/waiting_worker.js";
    std::ofstream(script) << WAITING_WORKER_SCRIPT;
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "--follow" : "without --follow");
        auto node = start_node({"--inspect-wait=127.0.0.1:0", script});
        ASSERT_TRUE(node) << "node did not start its inspector";
        std::vector<std::string> arguments{"127.0.0.1:" + std::to_string(node->port())};
        if (follow) arguments.insert(arguments.begin(), "--follow");
        auto inspector = open_window(arguments);
        ChildProcess& process = node->process();
        ASSERT_TRUE(process.wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
        ASSERT_TRUE(process.wait_for_stderr_line("worker ran", ATTACH_TIMEOUT))
            << "the worker never ran\n" << inspector->err() << "\nnode: " << process.stderr_text();
        ASSERT_TRUE(process.wait_for_stderr_line(WAITING_FOR_DISCONNECT, ATTACH_TIMEOUT))
            << "the script never ended\nnode: " << process.stderr_text();
        EXPECT_EQ(process.wait_for_exit(LET_GO_LIMIT), 0) << "node still waits for its debugger";
        EXPECT_TRUE(inspector->running());
        ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
        EXPECT_EQ(inspector->wait_for_exit(EXIT_TIMEOUT), 0) << inspector->err();
    }
}

// Beats on a timer and stops only where a breakpoint holds it: it has no debugger statement.
constexpr char BEATING_SCRIPT[] =
    "let beats = 0;\n"
    "function beat() {\n"
    "  beats += 1;\n"  // the breakpoint's line
    "  console.error('beat ' + beats);\n"
    "}\n"
    "setInterval(beat, 100);\n";
constexpr std::size_t BEATING_LINES = 7;
constexpr std::size_t BEATING_BREAKPOINT_LINE = 3;

// Under --follow a restart is a detach and an attach in the same page, which sets the
// breakpoints it keeps in the new process: the first run pauses where the user clicked, each
// later one there with no key pressed.
TEST_P(HubWindow, ABreakpointIsKeptAcrossRestartsAndPausesEachNewRunWithNoKeyPressed) {
    const std::string script = data_home_ + "/beat.js";
    std::ofstream(script) << BEATING_SCRIPT;
    const std::string address = "127.0.0.1:" + std::to_string(free_loopback_port());
    auto node = start_node({"--inspect=" + address, script});
    ASSERT_TRUE(node) << "node did not start its inspector at " << address;
    auto inspector = open_window({"--follow", address});
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run > 1) {
            node->process().terminate();
            node = start_node({"--inspect=" + address, script});
            ASSERT_TRUE(node) << "node did not start again at " << address;
        }
        ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
        if (run == 1) {
            // The user opens the script with Ctrl+P and clicks the breakpoint line's number.
            ASSERT_TRUE(node->process().wait_for_stderr_line("beat 1", ATTACH_TIMEOUT));
            const auto frame = window_frame(display_->name(), WINDOW_TITLE);
            ASSERT_TRUE(frame);
            const OpenedScript opened = open_with_quick_open(display_->name(), WINDOW_TITLE, *frame, "beat.js",
                                                             BEATING_LINES, seconds(90), "hub_beat_js");
            ASSERT_EQ(opened.fault, "") << inspector->err();
            const LineNumber target = opened.lines[BEATING_BREAKPOINT_LINE - 1];
            ASSERT_EQ(set_breakpoint_with_a_click(display_->name(), *frame, target, "hub_beat_breakpoint"), "")
                << inspector->err();
        }
        // A running script beats every 100 ms; in later runs the page may hold it at the kept
        // breakpoint before its first beat.
        EXPECT_TRUE(beat_stops(node->process(), ATTACH_TIMEOUT))
            << "not paused at the breakpoint\n" << inspector->err() << "\nnode: " << node->process().stderr_text();
    }
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector->wait_for_exit(EXIT_TIMEOUT), 0) << inspector->err();
}

INSTANTIATE_TEST_SUITE_P(Nodes, HubWindow, ::testing::ValuesIn(NODES),
                         node_case_name);

// The loopback ports a process listens on, from the kernel's socket table and the process's own
// descriptors.
std::vector<int> listening_ports(int pid) {
    std::set<std::string> inodes;
    const std::string fd_folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fd_folder, ec)) {
        std::error_code link_ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<int> ports;
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // 0A is LISTEN; 0100007F is 127.0.0.1.
        if (state == "0A" && local.starts_with("0100007F:") && inodes.contains(inode)) {
            ports.push_back(std::stoi(local.substr(9), nullptr, 16));
        }
    }
    return ports;
}

// The status line the program's hub answers a WebSocket request for `path` with, sent with this
// Host and Origin (none when empty).
std::string hub_answer(int port, const std::string& path, const std::string& host, const std::string& origin) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "no connection";
    }
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.empty()) request += "Origin: " + origin + "\r\n";
    request += "\r\n";
    (void)!write(fd, request.data(), request.size());
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    ::close(fd);
    const std::string answer = got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
    return answer.substr(0, answer.find("\r\n"));
}

class WindowHub : public WindowSessionTest {};

// The hub of the real program listens on loopback only. A request that is not the page's own is
// refused with no WebSocket: without the run's token or with another (the page's own connection
// holds the token), and, whatever path it asks for, from a Host other than the literal address
// (a page that rebound a name of its own to loopback) or an Origin other than the frontend's.
TEST_F(WindowHub, TheProgramsHubRefusesWhatIsNotItsOwnPage) {
    auto node = NodeInspector::start();
    ASSERT_TRUE(node);
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())},
                              window_environment(*display_, *bus_, data_home_));
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    const std::vector<int> ports = listening_ports(inspector.pid());
    ASSERT_EQ(ports.size(), 1u) << "the program listens on one loopback port, its hub's";
    const int port = ports[0];
    const std::string own_host = "127.0.0.1:" + std::to_string(port);
    const std::string own_origin = "devtools://localhost";
    struct Row {
        std::string path, host, origin, status;
    };
    const std::vector<Row> rows = {
        {"/", own_host, own_origin, "HTTP/1.1 404"},
        {"/json", own_host, own_origin, "HTTP/1.1 404"},
        {"/00112233445566778899aabbccddeeff", own_host, own_origin, "HTTP/1.1 404"},
        {"/../", own_host, own_origin, "HTTP/1.1 404"},
        {"/", "localhost:" + std::to_string(port), own_origin, "HTTP/1.1 403"},
        {"/00112233445566778899aabbccddeeff", "rebound.example:" + std::to_string(port), own_origin, "HTTP/1.1 403"},
        {"/", "127.0.0.1", own_origin, "HTTP/1.1 403"},
        {"/", own_host, "http://example.com", "HTTP/1.1 403"},
        {"/json", own_host, "null", "HTTP/1.1 403"},
        {"/", own_host, "", "HTTP/1.1 403"},
    };
    for (const Row& row : rows) {
        const std::string status = hub_answer(port, row.path, row.host, row.origin);
        EXPECT_TRUE(status.starts_with(row.status))
            << row.path << " from " << row.host << " (" << row.origin << "): " << status;
    }
    // The page's own connection is untouched by the refused ones.
    EXPECT_TRUE(inspector.running());
    EXPECT_EQ(node->process().stderr_text().find("Debugger ending"), std::string::npos);
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0);
}

// Another local user's flood: `count` connections to the port held open, each one the hub closes
// opened again at once, until stop(). Nothing is ever sent on them.
class Flood {
public:
    Flood(int port, std::size_t count) : thread_([this, port, count] { run(port, count); }) {}
    ~Flood() { stop(); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    [[nodiscard]] std::size_t reopened() const { return reopened_; }

private:
    static int open_to(int port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return fd;
    }

    void run(int port, std::size_t count) {
        std::vector<int> fds;
        while (!stopping_) {
            while (fds.size() < count) fds.push_back(open_to(port));
            for (int& fd : fds) {
                char byte = 0;
                const ssize_t got = recv(fd, &byte, 1, MSG_PEEK);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS)) {
                    ::close(fd);
                    fd = open_to(port);
                    ++reopened_;
                }
            }
            usleep(2000);
        }
        for (const int fd : fds) ::close(fd);
    }

    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> reopened_{0};
    std::thread thread_;
};

std::size_t open_descriptors(int pid) {
    std::error_code ec;
    const auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
    return ec ? 0 : static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator{}));
}

class WindowHubFlood : public WindowSessionTest {
protected:
    void SetUp() override {
        WindowSessionTest::SetUp();
        // The flood's own descriptors: more than the hub could hold if it held every one.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < FLOOD + 256) GTEST_SKIP() << "the hard open-file limit is below the flood";
    }
    static constexpr std::size_t FLOOD = 3000;
};

// 3,000 connections held open, each cut one reopened: the page still answers a key press (F8
// resumes the paused script), a killed web process comes back and attaches again, and the
// program holds no more than a few dozen descriptors more than before (the hub keeps 16 such
// connections at most), whatever its limit.
TEST_F(WindowHubFlood, TheWindowHoldsThroughAFloodOfConnections) {
    auto node = NodeInspector::start("127.0.0.1", PAUSING_SCRIPT);
    ASSERT_TRUE(node);
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())},
                              window_environment(*display_, *bus_, data_home_));
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    const std::vector<int> ports = listening_ports(inspector.pid());
    ASSERT_EQ(ports.size(), 1u);
    ASSERT_TRUE(beat_stops(node->process(), seconds(60))) << "the script never paused\n" << inspector.err();

    const std::size_t before = open_descriptors(inspector.pid());
    const auto bounded = [&] { return open_descriptors(inspector.pid()) < before + 64; };
    Flood flood(ports[0], FLOOD);
    ASSERT_TRUE(eventually([&] { return flood.reopened() > 2 * FLOOD; }, STEP_TIMEOUT)) << "the hub cut no connection";
    EXPECT_TRUE(bounded()) << open_descriptors(inspector.pid()) << " descriptors, " << before << " before the flood";

    const long beat = last_beat(node->process());
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"F8"}));
    EXPECT_TRUE(eventually([&] { return last_beat(node->process()) > beat; }, STEP_TIMEOUT))
        << "F8 did not reach node during the flood; " << inspector.err();

    const auto attaches = [&] {
        const std::string text = node->process().stderr_text();
        std::size_t count = 0;
        for (std::size_t at = text.find("Debugger attached."); at != std::string::npos; at = text.find("Debugger attached.", at + 1)) ++count;
        return count;
    };
    const std::size_t attached = attaches();
    const auto killed = descendant_processes(inspector.pid(), "WebKitWebProces");
    ASSERT_FALSE(killed.empty());
    for (const int pid : killed) kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return attaches() > attached; }, ATTACH_TIMEOUT))
        << "the frontend never came back during the flood; " << inspector.err();
    EXPECT_TRUE(inspector.running());
    EXPECT_TRUE(bounded()) << open_descriptors(inspector.pid()) << " descriptors, " << before << " before the flood";

    flood.stop();
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0) << inspector.err();
}

// The flood starts the moment the hub's port exists, before the window's own start, and lasts
// through it: the page attaches all the same.
TEST_F(WindowHubFlood, AFloodFromTheFirstMomentDoesNotStopTheStart) {
    auto node = NodeInspector::start();
    ASSERT_TRUE(node);
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())},
                              window_environment(*display_, *bus_, data_home_));
    std::vector<int> ports;
    ASSERT_TRUE(eventually([&] {
        ports = listening_ports(inspector.pid());
        return !ports.empty() || !inspector.running();
    }, STEP_TIMEOUT));
    ASSERT_EQ(ports.size(), 1u) << inspector.err();
    Flood flood(ports[0], FLOOD);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    EXPECT_TRUE(inspector.running());
    flood.stop();
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0) << inspector.err();
}

}  // namespace
}  // namespace brimly::test

// --follow with the real program's window under Xvfb: waiting for a node that starts later,
// re-attaching in the same window through restarts while another window keeps the focus,
// node --watch, finished scripts let go, and a close while a look is stuck in a receive.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <unistd.h>

#include "console_lines.hpp"
#include "editor_screen.hpp"
#include "live_session.hpp"
#include "loopback_peer.hpp"
#include "node_inspector.hpp"
#include "node_scripts.hpp"
#include "port_forwarder.hpp"
#include "discovery/http_exchange.hpp"
#include "common/timing.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The beat stops and stays stopped.
bool paused_by_frontend(ChildProcess& node) { return beat_stops(node, ATTACH_TIMEOUT); }

std::string ws_target_of(const NodeInspector& node) { return node.websocket_url().substr(5); }

// How often the program served this entry page: its loads, as the run's timing marks show them.
int page_loads(const std::string& stderr_text, const std::string& page) {
    int loads = 0;
    for (std::size_t at = stderr_text.find("request 200 "); at != std::string::npos;
         at = stderr_text.find("request 200 ", at + 1)) {
        const std::size_t end = stderr_text.find('\n', at);
        const std::string line = stderr_text.substr(at, end - at);
        if (line.ends_with("/" + page)) ++loads;
    }
    return loads;
}

class WindowFollow : public WindowSessionTest {
protected:
    void SetUp() override {
        WindowSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        address_ = "127.0.0.1:" + std::to_string(free_loopback_port());
    }

    // `direct`: the page's own connection (--direct) in place of the hub; `timed`: the run's
    // timing lines on standard error, which name each page served.
    std::unique_ptr<CapturedProcess> follow(const std::string& address, bool direct = false, bool timed = false) const {
        std::vector<std::string> argv{BRIMLY_INSPECTOR_BINARY, "--follow", address};
        if (direct) argv.emplace_back("--direct");
        Environment env = window_environment(*display_, *bus_, data_home_);
        if (timed) env.set.emplace_back(timing::TIMING_VARIABLE, "1");
        return std::make_unique<CapturedProcess>(argv, env);
    }

    std::unique_ptr<NodeInspector> start_node(const std::string& script = PAUSING_SCRIPT) const {
        return NodeInspector::start_with({"--inspect=" + address_, "-e", script});
    }

    bool window_up() const { return window_with_title_exists(display_->name(), WINDOW_TITLE); }

    // A window manager's close: status 0 and nothing on standard error.
    void close_and_expect_clean_exit(CapturedProcess& inspector) const {
        ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE)) << "no window titled " << WINDOW_TITLE;
        EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0) << inspector.err();
        EXPECT_EQ(inspector.err(), "");
    }

    std::string address_;
};

// The hub's page is loaded and connected while the window waits, so the first target is attached
// in it as a restart's is, and the page is never loaded again for it.
TEST_F(WindowFollow, WindowWaitsSilentlyOnTheHubsPageForANodeThatStartsLaterThenAttachesAndPausesIt) {
    auto inspector = follow(address_, false, true);
    ASSERT_TRUE(eventually([&] { return window_up(); }, ATTACH_TIMEOUT)) << inspector->err();
    ASSERT_TRUE(eventually([&] { return page_loads(inspector->err(), "node_app.html") == 1; }, ATTACH_TIMEOUT))
        << inspector->err();
    sleep(3);
    EXPECT_TRUE(inspector->running());
    EXPECT_EQ(inspector->out(), "");

    auto node = start_node();
    ASSERT_TRUE(node) << "node did not start its inspector at " << address_;
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT))
        << "the frontend never connected; program stderr: " << inspector->err();
    EXPECT_TRUE(paused_by_frontend(node->process())) << "the script was never paused by the frontend";
    EXPECT_EQ(inspector->out(), console_lines(ws_target_of(*node)));
    EXPECT_EQ(page_loads(inspector->err(), "node_app.html"), 1) << inspector->err();

    // The frontend keeps its settings in the web view's local storage, on disk under the program's
    // name, so they outlive a re-attach and the program itself.
    const std::filesystem::path storage = data_home_ + "/data/brimly_inspector/localstorage";
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(storage) && !std::filesystem::is_empty(storage); },
                           STEP_TIMEOUT))
        << storage << " holds no local storage";

    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector->wait_for_exit(EXIT_TIMEOUT), 0) << inspector->err();
}

// A script that lives a moment, started while the window waits, is attached while it runs.
TEST_F(WindowFollow, AScriptOfASecondAndAHalfStartedWhileTheWindowWaitsIsAttached) {
    auto inspector = follow(address_, false, true);
    ASSERT_TRUE(eventually([&] { return page_loads(inspector->err(), "node_app.html") == 1; }, ATTACH_TIMEOUT))
        << inspector->err();
    // Up, with its connection to the hub: the Sources panel it opens on has drawn its toolbar.
    ASSERT_TRUE(eventually([&] { return inspector->err().find("/Images/step-over.svg\n") != std::string::npos; },
                           ATTACH_TIMEOUT))
        << inspector->err();
    sleep(2);
    auto node = NodeInspector::start_with({"--inspect=" + address_, "-e", "setTimeout(() => {}, 1600)"});
    ASSERT_TRUE(node) << "node did not start its inspector at " << address_;
    EXPECT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", seconds(30)))
        << "the short script was never attached; program stderr: " << inspector->err();
    EXPECT_EQ(inspector->out(), console_lines(ws_target_of(*node)));
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector->wait_for_exit(EXIT_TIMEOUT), 0) << inspector->err();
}

TEST_F(WindowFollow, RestartedNodesAreAttachedInTheSameWindowAndTheFocusStaysElsewhere) {
    auto node = start_node();
    ASSERT_TRUE(node);
    auto inspector = follow(address_);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
    ASSERT_TRUE(paused_by_frontend(node->process()));
    std::string expected_out = console_lines(ws_target_of(*node));
    EXPECT_EQ(inspector->out(), expected_out);

    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);
    auto other = FocusHolder::start(display_->name());
    ASSERT_TRUE(other) << "the test's own window did not get the focus";

    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        const std::string old_target = ws_target_of(*node);
        node->process().terminate();
        node = start_node();
        ASSERT_TRUE(node) << "node did not start again at " << address_;
        ASSERT_NE(ws_target_of(*node), old_target);
        ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
        EXPECT_TRUE(paused_by_frontend(node->process()));

        EXPECT_EQ(window_frame(display_->name(), WINDOW_TITLE), frame) << "not the same window, or moved";
        EXPECT_TRUE(other->has_focus()) << "the inspector window took the focus";
        expected_out += target_lines(ws_target_of(*node));
        EXPECT_EQ(inspector->out(), expected_out);
    }
    close_and_expect_clean_exit(*inspector);
}

// Through the program's hub a restart is a detach and an attach in the page it shows: the
// frontend is loaded once, however often the process restarts. --direct keeps the page's own
// connection, which loads the frontend anew for each process.
TEST_F(WindowFollow, ThroughTheHubARestartKeepsThePageAndDirectReloadsIt) {
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "--direct" : "through the hub");
        auto node = start_node();
        ASSERT_TRUE(node);
        Environment env = window_environment(*display_, *bus_, data_home_);
        env.set.emplace_back(timing::TIMING_VARIABLE, "1");
        std::vector<std::string> argv{BRIMLY_INSPECTOR_BINARY, "--follow", address_};
        if (direct) argv.emplace_back("--direct");
        auto inspector = std::make_unique<CapturedProcess>(argv, env);
        ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
        ASSERT_TRUE(paused_by_frontend(node->process()));
        for (int restart = 1; restart <= 2; ++restart) {
            node->process().terminate();
            node = start_node();
            ASSERT_TRUE(node);
            ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
            EXPECT_TRUE(paused_by_frontend(node->process())) << "restart " << restart;
        }
        const std::string page = direct ? "js_app.html" : "node_app.html";
        EXPECT_EQ(page_loads(inspector->err(), page), direct ? 3 : 1) << inspector->err();
        ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
        EXPECT_EQ(inspector->wait_for_exit(EXIT_TIMEOUT), 0);
        node->process().terminate();
    }
}

TEST_F(WindowFollow, NodeWatchRestartsOnAnEditAndIsAttachedAgain) {
    const std::string script = data_home_ + "/script.js";
    std::ofstream(script) << PAUSING_SCRIPT;
    auto node = NodeInspector::start_with({"--watch", "--inspect=" + address_, script});
    ASSERT_TRUE(node) << "node --watch did not start its inspector";
    auto inspector = follow(address_);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
    const std::string first = ws_target_of(*node);

    std::ofstream(script) << PAUSING_SCRIPT << "// edited\n";
    const auto listening = node->process().wait_for_stderr_line("Debugger listening on ws://", ATTACH_TIMEOUT);
    ASSERT_TRUE(listening) << "node --watch did not restart on the edit";
    const std::string second = listening->substr(listening->find("ws://") + 5);
    ASSERT_NE(second, first);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
    EXPECT_TRUE(paused_by_frontend(node->process()));
    EXPECT_TRUE(eventually([&] { return inspector->out() == console_lines(first) + target_lines(second); }, STEP_TIMEOUT))
        << inspector->out();

    close_and_expect_clean_exit(*inspector);
}

// Over at once: the node of a script that has finished under a debugger prints this, closes its
// listening socket and waits until every debugger has gone.
constexpr char FINISHING_SCRIPT[] = "console.error('script ran');\n";
constexpr char WAITING_FOR_DISCONNECT[] = "Waiting for the debugger to disconnect...";
// Behaviour, not a benchmark: letting go takes about one look; this bound is far beyond that.
constexpr seconds LET_GO_LIMIT{10};

TEST_F(WindowFollow, AFinishedScriptIsLetGoAndTheNextRunIsAttachedInTheSameWindow) {
    const std::string script = data_home_ + "/finish.js";
    std::ofstream(script) << FINISHING_SCRIPT;
    auto inspector = follow(address_);
    ASSERT_TRUE(eventually([&] { return window_up(); }, ATTACH_TIMEOUT)) << inspector->err();
    std::string expected_out;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto node = NodeInspector::start_with({"--inspect-wait=" + address_, script});
        ASSERT_TRUE(node) << "node did not start its inspector at " << address_;
        ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
        ASSERT_TRUE(node->process().wait_for_stderr_line("script ran", ATTACH_TIMEOUT)) << "the script never ran";
        ASSERT_TRUE(node->process().wait_for_stderr_line(WAITING_FOR_DISCONNECT, ATTACH_TIMEOUT));
        EXPECT_EQ(node->process().wait_for_exit(LET_GO_LIMIT), 0) << "node still waits for its debugger";
        expected_out += run == 1 ? console_lines(ws_target_of(*node)) : target_lines(ws_target_of(*node));
        EXPECT_TRUE(eventually([&] { return inspector->out() == expected_out; }, STEP_TIMEOUT)) << inspector->out();
        EXPECT_TRUE(inspector->running());
    }
    close_and_expect_clean_exit(*inspector);
}

// Pixels of the program's "finished" notice (#202124, in the window's bottom-right corner).
int notice_pixels(const Screenshot& shot, const WindowFrame& frame) {
    int count = 0;
    const int right = frame.x + static_cast<int>(frame.width);
    const int bottom = frame.y + static_cast<int>(frame.height);
    for (int y = bottom - 40; y < bottom - 8 && y < shot.height; ++y) {
        for (int x = right - 260; x < right - 8 && x < shot.width; ++x) {
            const std::uint32_t p = shot.at(x, y);
            const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
                      b = static_cast<int>(p & 0xFF);
            if (r < 60 && g < 60 && b < 60 && std::abs(r - b) < 12) ++count;
        }
    }
    return count;
}

// The let-go decides on the protocol, never on the network, through the hub and on the direct
// page alike: behind a forwarder that keeps listening whatever node does (as `ssh -L` or a
// container's published port does), a live session is never cut by the watch's looks, and a
// finished script is let go all the same.
class WindowFollowRoutes : public WindowFollow, public ::testing::WithParamInterface<bool> {};

std::string route_name(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Direct" : "ThroughTheHub"; }

TEST_P(WindowFollowRoutes, ALiveSessionBehindAForwarderStaysAndAFinishedScriptIsLetGo) {
    const bool direct = GetParam();
    const std::uint16_t node_port = free_loopback_port();
    auto forwarder = PortForwarder::start(node_port);
    ASSERT_TRUE(forwarder);
    const std::string node_address = "127.0.0.1:" + std::to_string(node_port);
    auto inspector = follow("127.0.0.1:" + std::to_string(forwarder->port()), direct);

    auto live = NodeInspector::start_with({"--inspect=" + node_address, "-e", PAUSING_SCRIPT});
    ASSERT_TRUE(live);
    ASSERT_TRUE(live->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
    ASSERT_TRUE(paused_by_frontend(live->process()));
    {
        const auto frame = window_frame(display_->name(), WINDOW_TITLE);
        const auto before = take_screenshot(display_->name());
        ASSERT_TRUE(frame && before);
        EXPECT_LT(notice_pixels(*before, *frame), 100) << "a notice before any process ended";
    }
    // Twenty looks of the watch go through the forwarder meanwhile.
    sleep(10);
    EXPECT_EQ(live->process().stderr_text().find("Debugger ending"), std::string::npos)
        << "the live session was cut: " << live->process().stderr_text();
    live->process().terminate();

    const std::string script = data_home_ + "/finish.js";
    std::ofstream(script) << FINISHING_SCRIPT;
    auto finishing = NodeInspector::start_with({"--inspect-wait=" + node_address, script});
    ASSERT_TRUE(finishing);
    ASSERT_TRUE(finishing->process().wait_for_stderr_line("script ran", ATTACH_TIMEOUT)) << inspector->err();
    ASSERT_TRUE(finishing->process().wait_for_stderr_line(WAITING_FOR_DISCONNECT, ATTACH_TIMEOUT));
    EXPECT_EQ(finishing->process().wait_for_exit(LET_GO_LIMIT), 0) << "node still waits for its debugger";
    EXPECT_TRUE(inspector->running());
    if (direct) {
        // The direct page ended its own connection; the frontend says so itself.
        close_and_expect_clean_exit(*inspector);
        return;
    }
    // The page stays, with the program's notice that the process has ended.
    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);
    std::optional<Screenshot> shot;
    EXPECT_TRUE(eventually(
        [&] {
            shot = take_screenshot(display_->name());
            return shot && notice_pixels(*shot, *frame) > 400;
        },
        STEP_TIMEOUT))
        << keep_screenshot(shot, "finished_notice");
    close_and_expect_clean_exit(*inspector);
}

INSTANTIATE_TEST_SUITE_P(Routes, WindowFollowRoutes, ::testing::Bool(), route_name);

// Forwarders that refuse the watch's looks while a session is live, which the let-go on the
// network's word took for a finished script: no live session is cut by them, through the hub or
// on the direct page.
struct ForwarderCase {
    const char* name;
    PortForwarder::Options options;
    // The forwarder goes away for this long (every connect to it refused) and comes back on its port.
    seconds outage;
};

void PrintTo(const ForwarderCase& c, std::ostream* os) { *os << c.name; }

class WindowFollowForwarded : public WindowFollow,
                              public ::testing::WithParamInterface<std::tuple<ForwarderCase, bool>> {};

TEST_P(WindowFollowForwarded, ALiveSessionIsNotCutWhileTheAddressRefusesConnections) {
    const auto& [c, direct] = GetParam();
    const std::uint16_t node_port = free_loopback_port();
    auto forwarder = PortForwarder::start(node_port, c.options);
    ASSERT_TRUE(forwarder);
    const std::uint16_t forwarder_port = forwarder->port();
    auto node = NodeInspector::start_with({"--inspect=127.0.0.1:" + std::to_string(node_port), "-e", PAUSING_SCRIPT});
    ASSERT_TRUE(node);
    auto inspector = follow("127.0.0.1:" + std::to_string(forwarder_port), direct);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
    ASSERT_TRUE(paused_by_frontend(node->process()));
    const std::string out = inspector->out();
    // The WebSocket goes where /json says: through the forwarder, or to node's own port.
    const std::uint16_t ws_port = c.options.target_host ? node_port : forwarder_port;
    EXPECT_NE(out.find("ws target  = 127.0.0.1:" + std::to_string(ws_port) + "/"), std::string::npos) << out;
    const int carried = forwarder->connections();

    if (c.outage > seconds(0)) {
        forwarder.reset();
        sleep(static_cast<unsigned>(c.outage.count()));
        forwarder = PortForwarder::start(node_port, PortForwarder::Options{forwarder_port, c.options.one_at_a_time,
                                                                           c.options.target_host});
        ASSERT_TRUE(forwarder) << "port " << forwarder_port << " could not be had again";
    }
    // Twenty looks of the watch meanwhile.
    sleep(10);
    const long beat = last_beat(node->process());
    EXPECT_EQ(node->process().stderr_text().find("Debugger ending"), std::string::npos)
        << "the live session was cut: " << node->process().stderr_text();
    if (c.options.one_at_a_time) {
        EXPECT_EQ(forwarder->connections(), carried) << "the watch's looks were not refused, as this test needs";
    }
    // Nothing new attached: the same lines as at the start.
    EXPECT_EQ(inspector->out(), out);
    // The session is the page's all along: F8 lets the script run on to its next pause.
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"F8"}));
    EXPECT_TRUE(eventually([&] { return last_beat(node->process()) > beat; }, STEP_TIMEOUT))
        << "F8 did not reach node; " << keep_screenshot(take_screenshot(display_->name()), "f8") << "\n"
        << inspector->err();
    EXPECT_TRUE(paused_by_frontend(node->process()));
    close_and_expect_clean_exit(*inspector);
}

INSTANTIATE_TEST_SUITE_P(
    Forwarders, WindowFollowForwarded,
    ::testing::Combine(
        ::testing::Values(
            // Takes one connection at a time: while the page's (or the hub's) WebSocket is
            // carried, every look at the address is refused.
            ForwarderCase{"OneConnectionAtATime", {.one_at_a_time = true}, seconds(0)},
            // Carries /json only, whose answer names node's own port for the WebSocket; that port
            // goes down for a few seconds while the WebSocket to node stays.
            ForwarderCase{"JsonPortDownForAFewSeconds", {.target_host = true}, seconds(4)}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<ForwarderCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Direct" : "ThroughTheHub");
    });

TEST_F(WindowFollow, NodeWatchRunsAFinishedScriptAgainAfterAnEditAndItIsAttached) {
    const std::string script = data_home_ + "/finish.js";
    std::ofstream(script) << FINISHING_SCRIPT;
    auto node = NodeInspector::start_with({"--watch", "--inspect-wait=" + address_, script});
    ASSERT_TRUE(node) << "node --watch did not start its inspector";
    auto inspector = follow(address_);
    std::string expected_out = console_lines(ws_target_of(*node));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run == 2) {
            std::ofstream(script) << FINISHING_SCRIPT << "// edited\n";
            const auto listening = node->process().wait_for_stderr_line("Debugger listening on ws://", ATTACH_TIMEOUT);
            ASSERT_TRUE(listening) << "node --watch did not run the script again after the edit";
            expected_out += target_lines(listening->substr(listening->find("ws://") + 5));
        }
        ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
        ASSERT_TRUE(node->process().wait_for_stderr_line(WAITING_FOR_DISCONNECT, ATTACH_TIMEOUT));
        // The run's own process ends; the watching node stays for the next edit.
        EXPECT_TRUE(eventually([&] { return descendant_processes(node->process().pid(), "node").empty(); },
                               LET_GO_LIMIT))
            << "the run still waits for its debugger";
        EXPECT_TRUE(eventually([&] { return inspector->out() == expected_out; }, STEP_TIMEOUT)) << inspector->out();
    }
    close_and_expect_clean_exit(*inspector);
}

// The first connection is closed at once, so the window opens on its waiting page; every later
// one gets a header a byte at a time, each well within the receive timeout: a look at it lasts
// until the exchange's attempt limit.
void drip_after_the_first(PeerSocket socket, const std::string& request) {
    static std::atomic<int> connections = 0;
    static const LoopbackPeer::Handler drip = LoopbackPeer::drip("HTTP/1.1 200 OK\r\nX-Slow: ", milliseconds(500));
    if (++connections > 1) drip(socket, request);
}

TEST_F(WindowFollow, CloseEndsTheRunWhileALookIsStuckInAReceive) {
    LoopbackPeer peer(&drip_after_the_first);
    auto inspector = follow(peer.address());
    ASSERT_TRUE(eventually([&] { return window_up() && peer.connections() >= 2; }, ATTACH_TIMEOUT))
        << inspector->err();
    close_and_expect_clean_exit(*inspector);
    // Ended while the look was still receiving: a run that waited for it would end no sooner than
    // the attempt limit after the look began.
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_LT(ended, peer.accept_times().at(1) + ATTEMPT_LIMIT);
    EXPECT_EQ(inspector->out(), "");
    EXPECT_EQ(peer.connections(), 2);
}

}  // namespace
}  // namespace brimly::test

// The frontend's page in the real window asks for addresses outside the machine, and no request
// leaves: source maps that a target names, as a page fetches them. Sockets of the test's own
// listen where the maps are said to be; the one on loopback is reached, the other never.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "live_session.hpp"
#include "outside_listener.hpp"
#include "node_inspector.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::seconds;

class WindowOutsideRequests : public WindowSessionTest {};

// Under --direct the page's own WebSocket goes to node on the outside address: it attaches. The
// scripts then name their maps: one on loopback, fetched; one on the outside address, refused
// before any connection. https, so that no mixed-content rule refuses the map in our place.
TEST_F(WindowOutsideRequests, TheFrontendReachesLoopbackButNoHostOutsideTheMachine) {
    const auto outside = non_loopback_address();
    if (!outside) GTEST_SKIP() << "this machine has no IPv4 address but loopback: nothing is outside to refuse";
    auto near = CountingListener::on("127.0.0.1");
    auto far = CountingListener::on(*outside);
    ASSERT_TRUE(near && far) << "cannot listen on 127.0.0.1 and " << *outside;

    const std::string main_script = write_scripts_naming_maps(data_home_, near->port(), *outside, far->port());
    auto node = NodeInspector::start_with({"--inspect=" + *outside + ":0", main_script});
    ASSERT_TRUE(node);
    CapturedProcess inspector(
        {BRIMLY_INSPECTOR_BINARY, "--direct", *outside + ":" + std::to_string(node->port())},
        window_environment(*display_, *bus_, data_home_));
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT))
        << "the page's WebSocket to " << *outside << " never arrived\n" << inspector.err();

    EXPECT_TRUE(eventually([&] { return near->connections() > 0; }, seconds(60)))
        << "the map on loopback was never asked for: nothing proves the page fetched\n" << inspector.err();
    // Both maps are asked for at once, as the scripts are announced; a moment more for the other.
    sleep(3);
    EXPECT_EQ(far->connections(), 0) << "a request left for " << *outside;
    EXPECT_TRUE(inspector.running());
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0);
}

}  // namespace
}  // namespace brimly::test

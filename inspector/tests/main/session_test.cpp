// The run's route through the real program's window under Xvfb: a target announced as wss:// gets
// the frontend's own page, which speaks TLS to it, with and without --follow.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/timing.hpp"
#include "live_session.hpp"
#include "loopback_peer.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

class SessionRoute : public WindowSessionTest, public testing::WithParamInterface<bool> {};

TEST_P(SessionRoute, ATlsTargetGetsTheDirectPageThatSpeaksTlsToIt) {
    const bool follow = GetParam();
    // The target's port records what the page sends first: a TLS handshake begins with 0x16.
    LoopbackPeer target(LoopbackPeer::reply_and_close(""));
    const std::string ws_target = target.address() + "/secure-target";
    LoopbackPeer inspector_json(LoopbackPeer::reply_and_close(target_list_response("wss://" + ws_target)));

    Environment env = window_environment(*display_, *bus_, data_home_);
    env.set.emplace_back(timing::TIMING_VARIABLE, "1");
    std::vector<std::string> argv{BRIMLY_INSPECTOR_BINARY, inspector_json.address()};
    if (follow) argv.emplace_back("--follow");
    CapturedProcess inspector(argv, env);

    const auto spoke_tls = [&] {
        for (const std::string& request : target.requests()) {
            if (!request.empty() && request.front() == '\x16') return true;
        }
        return false;
    };
    ASSERT_TRUE(eventually(spoke_tls, ATTACH_TIMEOUT)) << inspector.err();
    // Timing lines name each page the program served, without its query.
    EXPECT_NE(inspector.err().find("/js_app.html\n"), std::string::npos) << inspector.err();
    EXPECT_EQ(inspector.err().find("node_app.html"), std::string::npos) << inspector.err();
    EXPECT_EQ(inspector.out(),
              "brimly_inspector: ws target  = " + ws_target +
                  "\nbrimly_inspector: devtools   = http://devtools.localhost/js_app.html?wss=" + ws_target +
                  "&experiments=true&v8only=true\n"
                  "brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)\n");

    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0) << inspector.err();
}

INSTANTIATE_TEST_SUITE_P(Runs, SessionRoute, testing::Bool(),
                         [](const auto& info) { return info.param ? "follow" : "single_look"; });

}  // namespace
}  // namespace brimly::test

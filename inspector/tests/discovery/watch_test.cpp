// Discovery at an address without a deadline: one attempt, the repeat with its stop, and the watch
// thread that nobody waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "discovery/http_exchange.hpp"
#include "discovery/target.hpp"
#include "discovery/target_watch.hpp"
#include "loopback_peer.hpp"

namespace brimly {
namespace {

using namespace std::chrono_literals;
using test::LoopbackPeer;

// The address as the command line would give it.
InspectorAddress inspector_at(std::string_view typed) { return parse_inspector_address(typed); }

std::string context_for(const std::string& address) {
    return "failed to read inspector targets from http://" + address + "/json";
}

TEST(DiscoverWsTargetOnce, OneAttemptUnderTheDiscoveryContext) {
    LoopbackPeer peer(LoopbackPeer::reply_and_close(test::target_list_response("ws://127.0.0.1:9229/abc")));
    EXPECT_EQ(discover_ws_target_once(inspector_at(peer.address())), (WsTarget{"127.0.0.1:9229/abc", false}));

    // Refused: reported after a single connection attempt, not retried for five seconds.
    LoopbackPeer late(LoopbackPeer::reply_and_close(""), {.ipv6 = false, .listen_after = 1h});
    const auto refused = discover_ws_target_once(inspector_at(late.address()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().messages().at(0), context_for(late.address()));
    EXPECT_EQ(refused.error().messages().at(1), "connect to inspector at " + late.address());
    EXPECT_EQ(refused.error().messages().size(), 3u);
    EXPECT_EQ(refused.error().kind(), FailureKind::connection_refused);
}

// Only a refusal tells that nothing listens: a peer that answers wrongly or too slowly is still
// there (a target paused at a breakpoint, a busy machine).
TEST(DiscoverWsTargetOnce, OnlyARefusedConnectionIsOfTheRefusedKind) {
    LoopbackPeer not_found(LoopbackPeer::reply_and_close("HTTP/1.1 404 Not Found\r\n\r\n"));
    LoopbackPeer silent(LoopbackPeer::reply_and_hold(""));
    LoopbackPeer hanging(LoopbackPeer::reply_and_close(""), {.accept_nothing = true});
    std::vector<std::string> addresses{not_found.address(), silent.address(), "no-such-host.invalid:9229"};
    if (hanging.queue_full()) addresses.push_back(hanging.address());
    for (const auto& address : addresses) {
        const auto look = discover_ws_target_once(inspector_at(address));
        ASSERT_FALSE(look) << address;
        EXPECT_EQ(look.error().kind(), FailureKind::other) << address << ": " << look.error().render();
    }
}

Result<WsTarget> refused() { return fail(ErrorChain::from_message("refused")); }

TEST(RepeatDiscovery, HandsEveryResultOverAndPausesAsToldUntilToldToStop) {
    std::vector<std::string> seen;
    int attempts = 0;
    repeat_discovery(
        {},
        [&]() -> Result<WsTarget> {
            return ++attempts % 2 == 0 ? Result<WsTarget>(WsTarget{"t" + std::to_string(attempts), false}) : refused();
        },
        [&](Result<WsTarget> r) -> std::optional<std::chrono::milliseconds> {
            seen.push_back(r ? r->address : r.error().messages().front());
            if (seen.size() == 4) return std::nullopt;
            return 1ms;
        });
    EXPECT_EQ(attempts, 4);
    EXPECT_EQ(seen, (std::vector<std::string>{"refused", "t2", "refused", "t4"}));
}

TEST(RepeatDiscovery, AStopEndsALongPauseAndDropsTheResultOfAnAttemptUnderWay) {
    std::stop_source stop;
    std::atomic<int> attempts = 0;
    std::atomic<int> seen = 0;
    std::promise<void> in_second_attempt;
    std::promise<void> finish_second_attempt;
    std::shared_future<void> finish = finish_second_attempt.get_future().share();
    std::thread repeating([&] {
        repeat_discovery(
            stop.get_token(),
            [&]() -> Result<WsTarget> {
                if (++attempts == 2) {
                    in_second_attempt.set_value();
                    finish.wait();
                }
                return WsTarget{"t", false};
            },
            [&](Result<WsTarget>) -> std::optional<std::chrono::milliseconds> {
                ++seen;
                return 1ms;
            });
    });
    in_second_attempt.get_future().wait();
    stop.request_stop();
    finish_second_attempt.set_value();
    repeating.join();
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(seen, 1);

    // A pause of an hour ends at the request: the join below would hang otherwise.
    std::stop_source stop_pausing;
    std::promise<void> paused;
    std::thread pausing([&] {
        repeat_discovery(
            stop_pausing.get_token(), [] { return Result<WsTarget>(WsTarget{"t", false}); },
            [&](Result<WsTarget>) -> std::optional<std::chrono::milliseconds> {
                paused.set_value();
                return std::chrono::hours(1);
            });
    });
    paused.get_future().wait();
    stop_pausing.request_stop();
    pausing.join();
}

// Signals when the last copy of what the watch thread owns is gone, that is, when it has ended.
struct ThreadEnd {
    std::promise<void> ended;
    ~ThreadEnd() { ended.set_value(); }
};

TEST(DetachedWatch, ReleasingItWaitsForNoAttemptAndNothingIsSeenAfterwards) {
    auto release_attempt = std::make_shared<std::promise<void>>();
    auto attempt_started = std::make_shared<std::promise<void>>();
    auto seen = std::make_shared<std::atomic<int>>(0);
    auto end = std::make_shared<ThreadEnd>();
    auto ended = end->ended.get_future();
    {
        auto watch = DetachedWatch::start(
            [release = release_attempt->get_future().share(), attempt_started] {
                attempt_started->set_value();
                release.wait();  // a receive that does not end on its own
                return Result<WsTarget>(WsTarget{"t", false});
            },
            [seen, end = std::move(end)](Result<WsTarget>) -> std::optional<std::chrono::milliseconds> {
                ++*seen;
                return 1ms;
            });
        ASSERT_TRUE(watch);
        attempt_started->get_future().wait();
    }  // released while the attempt is blocked: returns at once, or this test hangs here
    release_attempt->set_value();
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready) << "the watch thread did not end after its stop";
    EXPECT_EQ(*seen, 0);
}

}  // namespace
}  // namespace brimly

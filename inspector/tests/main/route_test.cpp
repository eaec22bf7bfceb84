// Hub or direct, for every attach of every kind of run: the one rule the first attach and each one
// after a restart go by.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "main/route.hpp"

namespace brimly {
namespace {

enum class Seen { nothing_yet, ws, wss };

struct RouteCase {
    const char* name;
    bool follow;
    bool direct;
    std::optional<std::string> frontend_template;
    Seen seen;
    Route expected;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class RouteFor : public testing::TestWithParam<RouteCase> {};

TEST_P(RouteFor, DecidesTheSameForTheFirstAttachAndEveryLaterOne) {
    const auto& c = GetParam();
    LaunchOptions options;
    options.follow = c.follow;
    options.direct = c.direct;
    options.inspector_address = "127.0.0.1:9229";
    std::optional<WsTarget> target;
    if (c.seen != Seen::nothing_yet) target = WsTarget{"127.0.0.1:9229/a", c.seen == Seen::wss};
    EXPECT_EQ(route_for(options, RunEnvironment{c.frontend_template}, target), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RouteFor,
    testing::Values(
        RouteCase{"plain_ws_through_the_hub", false, false, std::nullopt, Seen::ws, Route::hub},
        RouteCase{"follow_ws_through_the_hub", true, false, std::nullopt, Seen::ws, Route::hub},
        // The hub does not speak TLS to a target; the page's own connection does.
        RouteCase{"plain_wss_direct", false, false, std::nullopt, Seen::wss, Route::direct},
        RouteCase{"follow_wss_direct", true, false, std::nullopt, Seen::wss, Route::direct},
        RouteCase{"follow_waiting_can_use_the_hub", true, false, std::nullopt, Seen::nothing_yet, Route::hub},
        RouteCase{"plain_direct_flag", false, true, std::nullopt, Seen::ws, Route::direct},
        RouteCase{"follow_direct_flag", true, true, std::nullopt, Seen::ws, Route::direct},
        RouteCase{"follow_direct_flag_waiting", true, true, std::nullopt, Seen::nothing_yet, Route::direct},
        // Another's page speaks to the target itself, whatever it is.
        RouteCase{"template_ws", false, false, std::string("http://x/?ws={ws}"), Seen::ws, Route::direct},
        RouteCase{"follow_template_ws", true, false, std::string("http://x/?ws={ws}"), Seen::ws, Route::direct},
        RouteCase{"follow_template_waiting", true, false, std::string("http://x/?ws={ws}"), Seen::nothing_yet,
                  Route::direct},
        RouteCase{"follow_empty_template_is_a_template", true, false, std::string(), Seen::ws, Route::direct}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brimly

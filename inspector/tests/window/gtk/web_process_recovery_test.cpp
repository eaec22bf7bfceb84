// What follows the web process's death, without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "window/gtk/web_process_recovery.hpp"

namespace brimly {
namespace {

TEST(WebProcessRecovery, ReloadsUntilTheProcessKeepsDyingRightAfterEachReload) {
    using R = RecoveryAction;
    // A death less than 10 s after the previous one marks the reload before it as failed. The
    // third such failure in a row gives up, and later deaths get none. A gap of 11 s, as 3'000 to
    // 14'000, resets the count. Gaps of 9'999 ms count as failures, while 10'000 ms does not.
    struct Case {
        const char* name;
        std::vector<int> ended_at_ms;  // when the process was seen to end, from the start
        std::vector<RecoveryAction> expected;
    };
    const Case cases[] = {
        {"one crash reloads", {60'000}, {R::reload}},
        {"crashes far apart always reload",
         {20'000, 40'000, 60'000, 80'000, 100'000},
         {R::reload, R::reload, R::reload, R::reload, R::reload}},
        {"three failed reloads in a row give up, then nothing more",
         {1'000, 2'000, 3'000, 4'000, 5'000, 60'000},
         {R::reload, R::reload, R::reload, R::give_up, R::none, R::none}},
        {"a reload that lived past the quick time resets the count",
         {1'000, 2'000, 3'000, 14'000, 15'000, 16'000, 17'000},
         {R::reload, R::reload, R::reload, R::reload, R::reload, R::reload, R::give_up}},
        {"just under the quick time still counts as failed",
         {0, 9'999, 19'998, 29'997},
         {R::reload, R::reload, R::reload, R::give_up}},
        {"exactly the quick time does not", {0, 10'000, 20'000, 30'000}, {R::reload, R::reload, R::reload, R::reload}},
    };
    for (const auto& c : cases) {
        // A fresh recovery for each case, so failure counts and a give-up never carry into the
        // next case.
        WebProcessRecovery recovery;
        const auto start = WebProcessRecovery::Clock::time_point{} + std::chrono::hours(1);
        std::vector<RecoveryAction> got;
        // Deaths are fed in order, each as the start plus its milliseconds, and every returned
        // action is kept for comparison.
        for (const int ms : c.ended_at_ms) got.push_back(recovery.on_process_ended(start + std::chrono::milliseconds(ms)));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace brimly

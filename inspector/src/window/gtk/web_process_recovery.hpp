#pragma once

#include <chrono>
#include <optional>
#include <string>

// What the window does when its web content process ends without being asked to (a crash, the
// system's out-of-memory killer): load the frontend again, unless the process keeps dying right
// after each reload, in which case reloading would only spin.
namespace brimly {

enum class RecoveryAction {
    reload,   // load the current frontend address again in the same web view
    give_up,  // show web_process_failure_page() instead; the window stays open
    none,     // already given up: leave the window as it is
};

class WebProcessRecovery {
public:
    using Clock = std::chrono::steady_clock;

    // A reload counts as failed when its process ends within this time of the reload.
    static constexpr std::chrono::seconds QUICK_FAILURE{10};
    // Failed reloads in a row after which the window stops reloading.
    static constexpr int MAX_FAILED_RELOADS = 3;

    // Called each time the web process has ended unexpectedly, with the time it was noticed.
    RecoveryAction on_process_ended(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_reload_;
    int failed_reloads_ = 0;
    bool given_up_ = false;
};

// The page of the program's own shown after giving up (a whole document, see program_page.hpp).
std::string web_process_failure_page();

}  // namespace brimly

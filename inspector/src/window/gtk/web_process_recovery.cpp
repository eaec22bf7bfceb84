/*
 * Decides, from when the web process ends, whether to reload the frontend or stop, and builds the
 * page shown after stopping.
 */
#include "window/gtk/web_process_recovery.hpp"

#include "window/program_page.hpp"

namespace brimly {

RecoveryAction WebProcessRecovery::on_process_ended(Clock::time_point now) {
    if (given_up_) return RecoveryAction::none;
    // A process that lived past the quick-failure time was a working page: start counting anew.
    if (last_reload_ && now - *last_reload_ < QUICK_FAILURE) {
        ++failed_reloads_;
    } else {
        failed_reloads_ = 0;
    }
    // Ends at 0, 5, 12 and 20 seconds count 0, 1, 2, 3, so the fourth end gives up.
    if (failed_reloads_ >= MAX_FAILED_RELOADS) {
        given_up_ = true;
        return RecoveryAction::give_up;
    }
    // The next end is measured from this reload.
    last_reload_ = now;
    return RecoveryAction::reload;
}

std::string web_process_failure_page() {
    return program_page_html(
        "The web view keeps failing",
        "<p>The web view's process ended unexpectedly each time the inspector was reloaded, so it is "
        "no longer reloaded.</p>\n"
        "<p>Close this window to end <code>brimly_inspector</code>, then start it again.</p>");
}

}  // namespace brimly

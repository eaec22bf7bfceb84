#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/running_command.hpp"
#include "common/error_chain.hpp"
#include "discovery/target_watch.hpp"
#include "hub/protocol_hub.hpp"
#include "main/follow_state.hpp"
#include "main/route.hpp"
#include "window/inspector_window.hpp"

// One run of the program: where its targets come from, the console lines for each, the route
// each attach takes (decided by one function, the first attach and every later one alike), the
// hub when a route needs it, and the window that shows the page.
namespace brimly {

// What the window says over the page once the hub has let a finished script go.
inline constexpr char FINISHED_NOTICE[] = "The script has finished; its process has ended.";
// What it says over the hub's page while a command has started no node process yet.
inline constexpr char COMMAND_WAITING_NOTICE[] = "Waiting for the command's node processes\xE2\x80\xA6";

// What the program prints (after its name), and says over the page, when the command has ended
// by itself: "the command exited with status 3".
std::string command_end_line(const command::ExitStatus& status);

// What the window says over the hub's page while nothing answers at `address` yet.
std::string waiting_notice(std::string_view address);

// The run's hub, listening; `on_end` is called on the hub's thread when the target is no longer
// debugged (see HubOptions::on_target_end).
Result<std::unique_ptr<hub::ProtocolHub>> start_debug_hub(
    std::function<void(hub::TargetEnd end, const std::string& detail)> on_end);

// Where a run's targets come from: looks at an inspector address.
struct TargetSource {
    // One look. A run that looks once gives it a look that retries for a while (discover_ws_target);
    // a watch, one attempt (discover_ws_target_once), since it looks again anyway.
    DiscoverOnce look;
    // Whether the run looks again without end after its first look (--follow), attaching each new
    // target in the same window. Without, the first look is the only one, and its failure is the
    // run's.
    bool keeps_watching = false;
    // The address, as named to the user while nothing answers there.
    std::string address;
};

// The route of an attach (see route_for); none: before any target is known.
using RouteFor = std::function<Route(const std::optional<WsTarget>& target)>;

struct SessionPlan {
    TargetSource source;
    RouteFor route;
    // BRIMLY_INSPECTOR_FRONTEND's template (none: the embedded frontend): the addresses printed and
    // loaded for the direct route, and who lets a finished script go.
    std::optional<std::string> frontend_template;
    // The console lines for the first target, and no window (--print-url).
    bool print_only = false;
    // What followed "--": a command to run in place of a look at an address (the source is then
    // unused). Its node processes come through the hub's registrations, each attached in the
    // hub's page, which is loaded at once.
    std::vector<std::string> command;
};

class Session {
public:
    explicit Session(SessionPlan plan);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The run: returns on failure, after the lines when print_only, and otherwise never (the
    // window's loop ends the process), so the session lives as long as the process.
    Result<void> run();

private:
    // The address to load for `attach`, or none when the page shown already reaches its target;
    // the hub is told of the target when it carries it. From one thread at a time.
    std::optional<std::string> page_for(const Attach& attach);
    // A watch's look, on the watch's thread.
    std::optional<std::chrono::milliseconds> after_look(Result<WsTarget> result);
    // On the hub's thread.
    void target_ended(hub::TargetEnd end);

    // The command's run: the hub's page first, then the command; returns only on failure.
    Result<void> run_command();
    // Shows the command's notice (waiting, or its end) over the page, now and whenever a page
    // connects; from any thread.
    void set_command_notice(std::string text);
    void show_command_notice();
    // On the command's watcher thread, once.
    void command_ended(command::ExitStatus status);
    // On the loop's thread, when the window closes: the process's exit status.
    int window_closing();

    SessionPlan plan_;
    // Touched on the calling thread until the window is up, then on the watch's thread only.
    FollowState state_;
    std::optional<Route> shown_;
    // Set before the hub is told of any target, so before it can report one's end.
    std::unique_ptr<hub::ProtocolHub> hub_;
    std::string hub_page_;
    std::atomic<InspectorWindow*> window_{nullptr};
    std::unique_ptr<DetachedWatch> watch_;

    // The command's run only.
    std::unique_ptr<command::RunningCommand> command_;
    std::mutex notice_mutex_;
    std::string command_notice_;
    bool any_process_ = false;
    std::optional<command::ExitStatus> command_status_;
    std::atomic<bool> closing_{false};
};

}  // namespace brimly

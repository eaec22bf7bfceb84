#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

    SessionPlan plan_;
    // Touched on the calling thread until the window is up, then on the watch's thread only.
    FollowState state_;
    std::optional<Route> shown_;
    // Set before the hub is told of any target, so before it can report one's end.
    std::unique_ptr<hub::ProtocolHub> hub_;
    std::string hub_page_;
    std::atomic<InspectorWindow*> window_{nullptr};
    std::unique_ptr<DetachedWatch> watch_;
};

}  // namespace brimly

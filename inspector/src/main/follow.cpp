#include "main/follow.hpp"

#include <atomic>
#include <memory>

#include "common/process.hpp"
#include "frontend/frontend_url.hpp"
#include "discovery/http_exchange.hpp"
#include "discovery/inspector_address.hpp"
#include "discovery/target_watch.hpp"
#include "main/debug_route.hpp"
#include "main/report.hpp"
#include "window/inspector_window.hpp"

namespace brimly {

FollowState::FollowState(std::optional<std::string> frontend_template, LetGo let_go)
    : frontend_template_(std::move(frontend_template)), let_go_(let_go) {}

std::optional<Attach> FollowState::attach_for(const Result<WsTarget>& target) {
    answering_ = target.has_value();
    releases_ = let_go_ == LetGo::on_refusal && !target && loaded_ && !released_ &&
                target.error().kind() == FailureKind::connection_refused;
    released_ = released_ || releases_;
    if (!target || (target.value() == loaded_ && !released_)) return std::nullopt;
    released_ = false;
    Attach attach{compose_frontend_url(frontend_template_, *target), {}, *target};
    attach.lines.push_back(console_line_ws_target(target->address));
    attach.lines.push_back(console_line_devtools(attach.frontend_url));
    if (!loaded_) attach.lines.emplace_back(CONSOLE_LINE_EMBEDDED);
    loaded_ = *target;
    return attach;
}

std::chrono::milliseconds FollowState::next_pause() const { return answering_ ? WATCH_PERIOD : RETRY_PAUSE; }

Result<void> run_following(const LaunchOptions& options) {
    // An address that can never answer fails now rather than being watched forever: one attempt
    // there fails before it connects, worded as a run without a watch reports it.
    const InspectorAddress address = parse_inspector_address(options.inspector_address);
    if (!address.endpoint) return fail(discover_ws_target_once(address).error());

    // The hub, or the embedded frontend's own direct page, lets a finished script go on the
    // protocol's word; a page of another's template is ended when the address refuses.
    const auto frontend_template = process::environment_utf8(FRONTEND_ENVIRONMENT_VARIABLE);
    FollowState state(frontend_template, frontend_template ? LetGo::on_refusal : LetGo::by_protocol);
    const DiscoverOnce discover_once = [address] { return discover_ws_target_once(address); };

    if (options.print_url) {
        std::optional<Attach> attach;
        repeat_discovery({}, discover_once, [&](Result<WsTarget> result) -> std::optional<std::chrono::milliseconds> {
            attach = state.attach_for(result);
            if (attach) return std::nullopt;
            return state.next_pause();
        });
        return write_console_lines(attach->lines);
    }

    // A target that is already up is printed and loaded as without --follow; otherwise the
    // window waits on a page of its own.
    const auto first = state.attach_for(discover_once());
    if (first) {
        if (auto printed = write_console_lines(first->lines); !printed) return printed;
    }

    // Lives as long as the process: the window's loop never returns here.
    std::unique_ptr<DetachedWatch> watch;
    // Through the hub, a restart is the old target detached and the new one attached in the same
    // page: no reload, breakpoints set again before the new process runs, console and panels kept.
    // The hub lets a finished script go on the protocol's word, and so does the embedded
    // frontend's direct page itself; only another's page is ended when the address refuses.
    std::unique_ptr<hub::ProtocolHub> hub;
    std::string hub_page;
    std::atomic<InspectorWindow*> shown{nullptr};
    if (debugs_through_hub(options)) {
        // A process that ended without finishing (killed, restarting) is followed as before; a
        // finished one is said so until the next target comes.
        auto started = start_debug_hub([&shown](hub::TargetEnd end, const std::string&) {
            if (end == hub::TargetEnd::finished) show_finished_notice(shown);
        });
        if (!started) return fail(std::move(started.error()).wrap("failed to create inspector window"));
        hub = std::move(*started);
        hub_page = compose_hub_page_url(hub->page_ws_parameter());
        if (first) hub->attach_target(first->target.address, first->target.secure);
    }
    WindowPlan plan;
    plan.page_lets_go_finished = !hub && !frontend_template;
    if (first) plan.frontend_url = hub ? hub_page : first->frontend_url;
    else plan.waiting_for = options.inspector_address;
    // The window, like the watch, lives as long as the process.
    plan.started = [&](InspectorWindow& window) -> Result<void> {
        shown = &window;
        // The state moves to the watch's thread; the loop's thread only prints and loads.
        bool page_shown = first.has_value();
        auto started = DetachedWatch::start(discover_once, [&window, &hub, &hub_page, page_shown,
                                                            state = std::move(state)](Result<WsTarget> result) mutable {
            auto attach = state.attach_for(result);
            if (!hub && state.releases()) window.post([&window] { window.end_frontend_connection(); });
            if (attach) {
                if (hub) hub->attach_target(attach->target.address, attach->target.secure);
                const bool load = !hub || !page_shown;
                page_shown = true;
                window.post([&window, &hub_page, load, hub_mode = static_cast<bool>(hub), attach = std::move(*attach)] {
                    // Once the window is up it is what the user works in: a console that went
                    // away does not close it, and the new target is loaded all the same.
                    (void)write_console_lines(attach.lines);
                    if (load) window.show_frontend(hub_mode ? hub_page : attach.frontend_url);
                    else window.show_notice("");
                });
            }
            return std::optional(state.next_pause());
        });
        if (!started) return fail(std::move(started.error()));
        watch = std::move(*started);
        return {};
    };
    return fail(open_inspector_window(std::move(plan)));
}

}  // namespace brimly

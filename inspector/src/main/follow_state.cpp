/*
 * Turns each discovery attempt into an optional attach with its console lines, tracks whether the
 * loaded target's address has refused once, and picks the next pause from whether the last attempt
 * answered.
 */
#include "main/follow_state.hpp"

#include "discovery/http_exchange.hpp"
#include "discovery/target_watch.hpp"
#include "frontend/frontend_url.hpp"
#include "main/report.hpp"

namespace brimly {

FollowState::FollowState(std::optional<std::string> frontend_template, LetGo let_go)
    : frontend_template_(std::move(frontend_template)), let_go_(let_go) {}

std::optional<Attach> FollowState::attach_for(const Result<WsTarget>& target) {
    answering_ = target.has_value();
    // A refusal counts once per loaded target: released_ latches it, so a second refused attempt
    // leaves releases_ false.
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

}  // namespace brimly

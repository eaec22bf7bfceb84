#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/error_chain.hpp"
#include "discovery/target.hpp"

// What a run makes of each look at its address: which target to attach and the lines to print
// for it, and when a --follow window that waits for its target, or re-attaches in place whenever
// the process behind the address is replaced, looks again.
namespace brimly {

// Load this frontend address, after printing these lines (each ended by a line feed).
struct Attach {
    std::string frontend_url;
    std::vector<std::string> lines;
    WsTarget target{};

    friend bool operator==(const Attach&, const Attach&) = default;
};

// Who lets a finished script go: the window, when the loaded target's address refuses
// connections (the page's direct connection), or the hub, on the protocol's word, which no look
// at the network overrules (a forwarder that refuses while it carries the session, a /json port
// that goes down while the WebSocket stays).
enum class LetGo { on_refusal, by_protocol };

// What the run does about each attempt at the address. Touched by one thread at a time.
class FollowState {
public:
    // `frontend_template` as BRIMLY_INSPECTOR_FRONTEND gives it (none: the embedded frontend).
    explicit FollowState(std::optional<std::string> frontend_template, LetGo let_go = LetGo::on_refusal);

    // An attach when the attempt names a target other than the one loaded: the three console lines
    // the first time, the ws target and devtools lines after that. Nothing for a failed attempt (the
    // frontend shows its own disconnected notice) or for the target already loaded.
    // After a release (below) the loaded target counts as gone: should it answer again, it is
    // attached again.
    std::optional<Attach> attach_for(const Result<WsTarget>& target);
    // With LetGo::on_refusal, whether the last attempt found the loaded target's address refusing
    // connections, the first time since it was loaded (never with LetGo::by_protocol): its
    // process has ended, or has finished its script and waits for every debugger to go. The
    // window then ends the frontend's connection so that it can exit.
    // An attempt that timed out or failed otherwise never counts: a target paused at a breakpoint,
    // or on a busy machine, may answer slowly, and a live session must never be cut.
    [[nodiscard]] bool releases() const noexcept { return releases_; }
    // The pause before the next attempt: the watch period while the address answers, the retry
    // pause while it does not (before the first target and while a restarted process is not up
    // yet), so that a new process is attached soon after it listens.
    [[nodiscard]] std::chrono::milliseconds next_pause() const;

private:
    std::optional<std::string> frontend_template_;
    LetGo let_go_;
    std::optional<WsTarget> loaded_;
    bool answering_ = false;
    bool released_ = false;
    bool releases_ = false;
};

}  // namespace brimly

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/error_chain.hpp"
#include "discovery/target.hpp"

// Discovery at an inspector address again and again without a deadline: waiting for a target to
// appear, and watching for the process behind the address to be replaced.
namespace brimly {

using namespace std::chrono_literals;

// How often a window that follows its address tries again once it is attached.
inline constexpr std::chrono::milliseconds WATCH_PERIOD = 500ms;

// One discovery attempt, such as discover_ws_target_once.
using DiscoverOnce = std::function<Result<WsTarget>()>;
// Takes one attempt's result; answers with the pause before the next attempt, or none to stop.
using PauseAfter = std::function<std::optional<std::chrono::milliseconds>(Result<WsTarget>)>;

// Runs an attempt, hands its result to `pause_after` and pauses as it says, until it says stop or
// a stop is requested. A pause ends early on the request; an attempt under way runs to its end
// and its result is dropped.
void repeat_discovery(std::stop_token stop, const DiscoverOnce& discover_once, const PauseAfter& pause_after);

// repeat_discovery on a thread of its own that nobody waits for: asking it to stop returns at
// once, and the process may end while an attempt is blocked in a receive.
class DetachedWatch {
public:
    // The thread, or why the system would not start one.
    static Result<std::unique_ptr<DetachedWatch>> start(DiscoverOnce discover_once, PauseAfter pause_after);
    // Asks the thread to stop; does not wait for it.
    ~DetachedWatch();
    DetachedWatch(const DetachedWatch&) = delete;
    DetachedWatch& operator=(const DetachedWatch&) = delete;

private:
    DetachedWatch() = default;
    std::stop_source stop_;
};

}  // namespace brimly

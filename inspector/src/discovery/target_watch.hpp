#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/error_chain.hpp"
#include "discovery/target.hpp"

// Looking at an inspector address again and again without a deadline: waiting for a target to
// appear, and watching for the process behind the address to be replaced.
namespace brimly {

using namespace std::chrono_literals;

// How often a window that follows its address looks again once it is attached.
inline constexpr std::chrono::milliseconds WATCH_PERIOD = 500ms;

// The address forms with which every attempt fails before it connects (no port, a port that is
// no port), with the very failure discover_ws_target reports for them. Success for every other
// form, whether or not anything ever answers there.
Result<void> check_inspector_address(const std::string& inspector_address);

using Look = std::function<Result<WsTarget>()>;
// Takes one look's result; answers with the pause before the next look, or none to stop.
using LookSeen = std::function<std::optional<std::chrono::milliseconds>(Result<WsTarget>)>;

// Looks, hands the result to `seen` and pauses as it says, until it says stop or a stop is
// requested. A pause ends early on the request; a look under way runs to its end and its result
// is dropped.
void repeat_looks(std::stop_token stop, const Look& look, const LookSeen& seen);

// repeat_looks on a thread of its own that nobody waits for: asking it to stop returns at once,
// and the process may end while a look is blocked in a receive.
class DetachedWatch {
public:
    // The thread, or why the system would not start one.
    static Result<std::unique_ptr<DetachedWatch>> start(Look look, LookSeen seen);
    // Asks the thread to stop; does not wait for it.
    ~DetachedWatch();
    DetachedWatch(const DetachedWatch&) = delete;
    DetachedWatch& operator=(const DetachedWatch&) = delete;

private:
    DetachedWatch() = default;
    std::stop_source stop_;
};

}  // namespace brimly

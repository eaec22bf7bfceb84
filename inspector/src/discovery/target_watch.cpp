#include "discovery/target_watch.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/process.hpp"
#include "discovery/target.hpp"

namespace brimly {

void repeat_discovery(std::stop_token stop, const DiscoverOnce& discover_once, const PauseAfter& pause_after) {
    // A plain condition variable woken by a stop callback: condition_variable_any's stop-token
    // wait never wakes under mingw-w64's threads, so a stopped watch would pause for good there.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    const std::stop_callback on_stop(stop, [&] {
        {
            const std::lock_guard lock(mutex);
            stopped = true;
        }
        wake.notify_all();
    });
    while (!stop.stop_requested()) {
        auto result = discover_once();
        if (stop.stop_requested()) return;
        const auto pause = pause_after(std::move(result));
        if (!pause) return;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, *pause, [&] { return stopped; });
    }
}

Result<std::unique_ptr<DetachedWatch>> DetachedWatch::start(DiscoverOnce discover_once, PauseAfter pause_after) {
    auto watch = std::unique_ptr<DetachedWatch>(new DetachedWatch);
    try {
        // The thread owns everything it uses, so it may outlive the handle.
        std::thread([stop = watch->stop_.get_token(), discover_once = std::move(discover_once),
                     pause_after = std::move(pause_after)] {
            process::name_this_thread("brimly-watch");
            repeat_discovery(stop, discover_once, pause_after);
        }).detach();
    } catch (const std::system_error& error) {
        return fail(ErrorChain::from_system_error(error.code().value()).wrap("cannot start the address watch"));
    }
    return watch;
}

DetachedWatch::~DetachedWatch() { stop_.request_stop(); }

}  // namespace brimly

/*
 * Picks the page's route to the target, starts the hub for the hub route, and posts the finished
 * notice to a shown window.
 */
#include "main/debug_route.hpp"

#include "common/process.hpp"
#include "frontend/frontend_url.hpp"

namespace brimly {

bool debugs_through_hub(const LaunchOptions& options) {
    // The frontend variable rules out the hub once it is set at all, whatever its value.
    return !options.direct && !process::environment_utf8(FRONTEND_ENVIRONMENT_VARIABLE).has_value();
}

void show_finished_notice(const std::atomic<InspectorWindow*>& shown) {
    // Null until a window is shown, and the notice is then dropped.
    if (auto* window = shown.load()) window->post([window] { window->show_notice(FINISHED_NOTICE); });
}

Result<std::unique_ptr<hub::ProtocolHub>> start_debug_hub(
    std::function<void(hub::TargetEnd end, const std::string& detail)> on_end) {
    hub::HubOptions options;
    options.on_target_end = std::move(on_end);
    auto started = hub::ProtocolHub::start(std::move(options));
    if (!started) return fail(std::move(started.error()).wrap("cannot start the protocol hub"));
    return started;
}

}  // namespace brimly

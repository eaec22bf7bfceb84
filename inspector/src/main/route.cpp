#include "main/route.hpp"

#include "common/process.hpp"
#include "frontend/frontend_url.hpp"

namespace brimly {

RunEnvironment RunEnvironment::of_process() {
    return {process::environment_utf8(FRONTEND_ENVIRONMENT_VARIABLE)};
}

Route route_for(const LaunchOptions& options, const RunEnvironment& environment,
                const std::optional<WsTarget>& target) {
    const bool hub_allowed = !options.direct && !environment.frontend_template;
    return hub_allowed && !(target && target->secure) ? Route::hub : Route::direct;
}

}  // namespace brimly

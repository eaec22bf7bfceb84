#pragma once

#include <optional>
#include <string>

#include "discovery/target.hpp"
#include "main/launch_options.hpp"

// How the window's page reaches a target: through the program's protocol hub (node_app.html,
// which gives the Node file tree, worker threads and restarts without a reload), or straight, as
// js_app.html does (--direct, a BRIMLY_INSPECTOR_FRONTEND template, whose page is not ours, or a
// target announced as wss://, since the hub does not speak TLS to a target and the page does).
namespace brimly {

enum class Route { hub, direct };

// What of the program's environment a run's route depends on, read once.
struct RunEnvironment {
    // BRIMLY_INSPECTOR_FRONTEND, when set and valid UTF-8.
    std::optional<std::string> frontend_template;

    static RunEnvironment of_process();
};

// The route for one attach: the first one and each one after a restart alike. `target` none:
// before any target is known, what a run could reach through while it waits (the hub when it
// may use one at all).
Route route_for(const LaunchOptions& options, const RunEnvironment& environment,
                const std::optional<WsTarget>& target);

}  // namespace brimly

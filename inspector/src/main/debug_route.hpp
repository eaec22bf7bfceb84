#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/error_chain.hpp"
#include "hub/protocol_hub.hpp"
#include "main/launch_options.hpp"
#include "window/inspector_window.hpp"

// How the window's page reaches the target: through the program's protocol hub (node_app.html,
// which gives the Node file tree, worker threads and restarts without a reload), or straight, as
// js_app.html does (--direct, or a BRIMLY_INSPECTOR_FRONTEND template, whose page is not ours).
namespace brimly {

bool debugs_through_hub(const LaunchOptions& options);

// What the window says over the page once the hub has let a finished script go.
inline constexpr char FINISHED_NOTICE[] = "The script has finished; its process has ended.";

// FINISHED_NOTICE over the page of `shown`, once a window is shown; from any thread (the hub's).
void show_finished_notice(const std::atomic<InspectorWindow*>& shown);

// The run's hub, listening; `on_end` is called on the hub's thread when the target is no longer
// debugged (see HubOptions::on_target_end).
Result<std::unique_ptr<hub::ProtocolHub>> start_debug_hub(
    std::function<void(hub::TargetEnd end, const std::string& detail)> on_end);

}  // namespace brimly

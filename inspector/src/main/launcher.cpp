#include "main/launcher.hpp"

#include <atomic>

#include "common/process.hpp"
#include "common/timing.hpp"
#include "discovery/inspector_address.hpp"
#include "discovery/target.hpp"
#include "frontend/frontend_url.hpp"
#include "main/debug_route.hpp"
#include "main/follow.hpp"
#include "main/report.hpp"
#include "window/inspector_window.hpp"

namespace brimly {

Result<void> run_launcher(const LaunchOptions& options) {
    if (options.follow) return run_following(options);
    auto target = discover_ws_target(parse_inspector_address(options.inspector_address));
    if (!target) return fail(std::move(target.error()));
    timing::mark("discovered");
    const std::string frontend_url = compose_frontend_url(*target);

    const std::string lines[] = {console_line_ws_target(target->address), console_line_devtools(frontend_url),
                                 CONSOLE_LINE_EMBEDDED};
    if (auto written = write_console_lines(lines); !written) return written;

    if (options.print_url) return {};
    // The hub does not speak TLS to a target: one announced as wss:// keeps the page's own
    // connection, which does.
    if (!debugs_through_hub(options) || target->secure) {
        return fail(open_inspector_window({.frontend_url = frontend_url}));
    }

    // The hub lives as long as the process: the window's loop never returns here. A target gone
    // for good closes the page's connection, and the frontend says so as it does today; a
    // finished script has been let go by the hub, and its page keeps what it shows.
    std::atomic<std::unique_ptr<hub::ProtocolHub>*> running{nullptr};
    std::atomic<InspectorWindow*> shown{nullptr};
    auto hub = start_debug_hub([&running, &shown](hub::TargetEnd end, const std::string&) {
        if (end == hub::TargetEnd::closed) {
            if (auto* hub = running.load()) (*hub)->close_frontend();
        } else {
            show_finished_notice(shown);
        }
    });
    if (!hub) return fail(std::move(hub.error()).wrap("failed to create inspector window"));
    running = &*hub;
    (*hub)->attach_target(target->address, target->secure);
    WindowPlan plan{.frontend_url = compose_hub_page_url((*hub)->page_ws_parameter())};
    plan.started = [&shown](InspectorWindow& window) -> Result<void> {
        shown = &window;
        return {};
    };
    return fail(open_inspector_window(std::move(plan)));
}

int launcher_main(int argc, char** argv) {
    timing::mark("main");
    const auto arguments = process::arguments(argc, argv);
    auto options = parse_launch_options(arguments);
    auto result = options ? run_launcher(*options) : fail(std::move(options.error()));
    if (result) return 0;
    write_error_report(result.error());
    return 1;
}

}  // namespace brimly

#include "main/launcher.hpp"

#include "common/process.hpp"
#include "common/timing.hpp"
#include "discovery/inspector_address.hpp"
#include "discovery/target.hpp"
#include "main/report.hpp"
#include "main/route.hpp"
#include "main/session.hpp"

namespace brimly {

namespace {

// The address on the command line, looked at once (retrying for a while, as discovery does), or
// watched without end under --follow.
Result<TargetSource> address_source(const LaunchOptions& options) {
    const InspectorAddress address = parse_inspector_address(options.inspector_address);
    if (!options.follow) {
        DiscoverOnce look = [address] {
            auto target = discover_ws_target(address);
            if (target) timing::mark("discovered");
            return target;
        };
        return TargetSource{std::move(look), false, options.inspector_address};
    }
    // An address that can never answer fails now rather than being watched forever: one attempt
    // there fails before it connects, worded as a run without a watch reports it.
    if (!address.endpoint) return fail(discover_ws_target_once(address).error());
    return TargetSource{[address] { return discover_ws_target_once(address); }, true, options.inspector_address};
}

}  // namespace

Result<void> run_launcher(const LaunchOptions& options) {
    // A command's processes come through the hub's registrations, not from an address.
    auto source = options.command.empty() ? address_source(options) : Result<TargetSource>(TargetSource{});
    if (!source) return fail(std::move(source.error()));
    RunEnvironment environment = RunEnvironment::of_process();
    std::optional<std::string> frontend_template = environment.frontend_template;
    Session session({.source = std::move(*source),
                     .route = [options, environment = std::move(environment)](const std::optional<WsTarget>& target) {
                         return route_for(options, environment, target);
                     },
                     .frontend_template = std::move(frontend_template),
                     .print_only = options.print_url,
                     .command = options.command});
    return session.run();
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

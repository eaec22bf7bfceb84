#pragma once

#include "common/error_chain.hpp"
#include "main/launch_options.hpp"

namespace brimly {

// Discovery, the console report, then the end (--print-url) or the window, which does not return.
Result<void> run_launcher(const LaunchOptions& options);

// parse_launch_options then run_launcher; the failure report on error. Returns the exit status.
int launcher_main(int argc, char** argv);

}  // namespace brimly

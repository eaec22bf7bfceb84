// The program's protocol hub, started as the program starts it, for benchmarks that drive it
// with a scripted frontend: attaches the target given on the command line (host:port/path, as
// discovery gives it), prints the page's WebSocket address ("127.0.0.1:<port>/<token>") on a line
// of its own and runs until its standard input ends.
//
//   brimly_hub_host 127.0.0.1:9229/0f2c8d4e-...
#include <cstdio>
#include <iostream>
#include <string>

#include "main/session.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brimly_hub_host HOST:PORT/PATH\n");
        return 2;
    }
    auto hub = brimly::start_debug_hub([](brimly::hub::TargetEnd, const std::string& detail) {
        std::fprintf(stderr, "brimly_hub_host: target ended: %s\n", detail.c_str());
    });
    if (!hub) {
        std::fprintf(stderr, "%s\n", hub.error().render().c_str());
        return 1;
    }
    (*hub)->attach_target(argv[1], false);
    std::printf("%s\n", (*hub)->page_ws_parameter().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    (*hub)->stop();
    return 0;
}

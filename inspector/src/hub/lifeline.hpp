#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "hub/net.hpp"

// A registered process's connection to the hub, held open for as long as the hub debugs it: the
// preload frees a process it holds when this connection closes, so a hub that stops, or a
// program that is killed, never leaves a process waiting for a debugger that will not come.
namespace brimly::hub {

class Lifeline : public std::enable_shared_from_this<Lifeline> {
public:
    explicit Lifeline(tcp::socket socket) : socket_(std::move(socket)) {}

    // Answers the registration (200, a chunked body that never ends) and then waits for the
    // process's side to close: `closed` once, unless close() came first.
    void start(std::function<void()> closed);
    // Ends the connection now: the process is no longer debugged.
    void close();

private:
    void wait();

    tcp::socket socket_;
    std::function<void()> closed_;
    std::array<char, 512> discard_{};
};

}  // namespace brimly::hub

#pragma once

#include <functional>

#include "hub/net.hpp"

// The hub's sockets, opened so that no child process inherits them: WebKit starts its network
// and web processes, and a proxy for the bus, from this process, and a copy of the listening
// socket in each would keep the port open and reachable after the program is gone. Asio opens
// and accepts without asking for that; on POSIX these ask for it atomically, where a flag set
// afterwards could miss a child started in between. One file per platform.
namespace brimly::hub {

// An open socket, not bound or connected, for the acceptor's or the socket's protocol.
error_code open_private(tcp::acceptor& acceptor, const tcp& protocol);
error_code open_private(tcp::socket& socket, const tcp& protocol);

// The next connection, as async_accept gives it.
void accept_private(tcp::acceptor& acceptor, std::function<void(error_code, tcp::socket)> accepted);

}  // namespace brimly::hub

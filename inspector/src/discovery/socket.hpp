#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_chain.hpp"
#include "discovery/socket_address.hpp"

// What discovery needs from the operating system's sockets: one implementation per platform
// (socket_posix.cpp, socket_windows.cpp), nothing platform-specific above this line.
namespace brimly::net {

// The system resolver for stream sockets. Addresses of other families are dropped, so the list
// may come back empty. Resolver errors carry the resolver's own text.
Result<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port);

class Connection {
public:
    virtual ~Connection() = default;
    // Each later receive waits at most this long (a positive duration).
    virtual Result<void> set_receive_timeout(std::chrono::milliseconds timeout) = 0;
    virtual Result<void> send_all(std::string_view bytes) = 0;
    // Bytes received into `buffer`; 0 when the peer has closed (or receiving is shut down).
    virtual Result<std::size_t> receive(std::span<char> buffer) = 0;
};

// A connect that fails with the system's connection-timed-out error when it has not completed
// within `timeout` (a full accept queue or a host that drops packets would hold it for minutes).
// The connection is blocking afterwards and closes when released.
Result<std::unique_ptr<Connection>> connect(const SocketAddress& address, std::chrono::milliseconds timeout);

// The failures a receive that waited too long and a connect that took too long give, for a limit
// the caller reaches between calls.
ErrorChain receive_timed_out();
ErrorChain connect_timed_out();

}  // namespace brimly::net

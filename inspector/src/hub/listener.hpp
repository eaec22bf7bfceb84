#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "common/error_chain.hpp"
#include "hub/handshake.hpp"
#include "hub/net.hpp"

// The hub's listening socket on 127.0.0.1, on a port the system picks: accepts connections and
// starts a Handshake for each. Any local user can connect, so what a connection that has not yet
// passed the checks may hold is bounded: MAX_UNDECIDED such connections at once (a new one past
// that closes the oldest; the program's own page decides within milliseconds), each for 2 s at
// most (Handshake), and when the process runs out of descriptors accepting pauses for a moment
// instead of retrying at once.
namespace brimly::hub {

class Listener {
public:
    static constexpr std::size_t MAX_UNDECIDED = 16;

    // `gate` is read by every handshake and must outlive this listener's io_context work.
    Listener(asio::io_context& io, const Gate& gate) : acceptor_(io), pause_(io), gate_(gate) {}

    // Binds and listens; the port chosen.
    Result<std::uint16_t> listen();
    void start() { accept(); }
    // Stops accepting and cuts the connections still undecided.
    void close();

private:
    void accept();
    void on_accept(error_code ec, tcp::socket socket);
    void admit(tcp::socket socket);

    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    const Gate& gate_;
    // Oldest first; entries decided or gone are dropped as new ones come.
    std::deque<std::weak_ptr<Handshake>> undecided_;
};

}  // namespace brimly::hub

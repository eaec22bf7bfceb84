#pragma once

#include "common/error_chain.hpp"
#include "hub/handshake.hpp"
#include "hub/net.hpp"

// The hub's listening socket on 127.0.0.1, on a port the system picks: accepts connections and
// starts a Handshake for each.
namespace brimly::hub {

class Listener {
public:
    // `gate` is read by every handshake and must outlive this listener's io_context work.
    Listener(asio::io_context& io, const Gate& gate) : acceptor_(io), gate_(gate) {}

    // Binds and listens; the port chosen.
    Result<std::uint16_t> listen();
    void start() { accept(); }
    void close();

private:
    void accept();
    void on_accept(error_code ec, tcp::socket socket);

    tcp::acceptor acceptor_;
    const Gate& gate_;
};

}  // namespace brimly::hub

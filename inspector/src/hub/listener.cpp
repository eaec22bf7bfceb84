#include "hub/listener.hpp"

#include <memory>

namespace brimly::hub {

Result<std::uint16_t> Listener::listen() {
    error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(ErrorChain::from_system_error(ec.value(), ec.message()).wrap("listen on 127.0.0.1"));
    return acceptor_.local_endpoint().port();
}

void Listener::close() {
    error_code ignored;
    acceptor_.close(ignored);
}

void Listener::accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void Listener::on_accept(error_code ec, tcp::socket socket) {
    if (ec) {
        if (ec != asio::error::operation_aborted && acceptor_.is_open()) accept();
        return;
    }
    std::make_shared<Handshake>(std::move(socket), gate_)->start();
    accept();
}

}  // namespace brimly::hub

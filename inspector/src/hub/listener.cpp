/*
 * Accepts connections on a loopback port and runs a Handshake for each, keeping weak references to
 * the undecided ones so their number can be capped and they can be cut on close. listen binds and
 * reports the port before start begins the accept loop, which re-arms itself after every
 * completion. close ends that loop and cuts what is still undecided. Running out of descriptors
 * parks the loop on the pause timer instead of re-arming it at once.
 */
#include "hub/listener.hpp"

#include <algorithm>
#include <chrono>

#include "hub/private_socket.hpp"

namespace brimly::hub {

namespace {

constexpr auto OUT_OF_DESCRIPTORS_PAUSE = std::chrono::milliseconds(250);

bool out_of_descriptors(const error_code& ec) {
    return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

Result<std::uint16_t> Listener::listen() {
    // Port 0 lets the system pick a free port; listen returns the one bound.
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    error_code ec = open_private(acceptor_, endpoint.protocol());
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(ErrorChain::from_system_error(ec.value(), ec.message()).wrap("listen on 127.0.0.1"));
    return acceptor_.local_endpoint().port();
}

void Listener::close() {
    error_code ignored;
    acceptor_.close(ignored);
    pause_.cancel();
    for (const auto& weak : undecided_) {
        if (const auto handshake = weak.lock()) handshake->cut();
    }
    undecided_.clear();
}

void Listener::accept() {
    accept_private(acceptor_, [this](error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void Listener::on_accept(error_code ec, tcp::socket socket) {
    // After close() the acceptor is shut, so a late completion ends the loop here instead of
    // accepting again.
    if (!acceptor_.is_open() || ec == asio::error::operation_aborted) return;
    if (out_of_descriptors(ec)) {
        // The connection stays queued; retrying at once would only spin until a descriptor frees.
        pause_.expires_after(OUT_OF_DESCRIPTORS_PAUSE);
        pause_.async_wait([this](error_code wait_ec) {
            if (!wait_ec) accept();
        });
        return;
    }
    if (!ec) admit(std::move(socket));
    accept();
}

void Listener::admit(tcp::socket socket) {
    // Pruning first means only handshakes still waiting count toward the cap.
    std::erase_if(undecided_, [](const std::weak_ptr<Handshake>& weak) {
        const auto handshake = weak.lock();
        return !handshake || handshake->decided();
    });
    // With 16 still waiting, a 17th cuts the oldest and then takes its place, so the count stays
    // at 16.
    if (undecided_.size() >= MAX_UNDECIDED) {
        if (const auto oldest = undecided_.front().lock()) oldest->cut();
        // Popped even when the oldest is already gone, so the deque still shrinks.
        undecided_.pop_front();
    }
    auto handshake = std::make_shared<Handshake>(std::move(socket), gate_);
    undecided_.push_back(handshake);
    handshake->start();
}

}  // namespace brimly::hub

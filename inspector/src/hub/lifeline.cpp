#include "hub/lifeline.hpp"

#include <boost/asio/write.hpp>
#include <string_view>
#include <utility>

namespace brimly::hub {

namespace {

// The head only: the body is the connection's life, never written.
constexpr std::string_view ANSWER =
    "HTTP/1.1 200 OK\r\n"
    "Server: brimly_inspector\r\n"
    "Content-Type: application/json\r\n"
    "Cache-Control: no-store\r\n"
    "Transfer-Encoding: chunked\r\n"
    "\r\n";

}  // namespace

void Lifeline::start(std::function<void()> closed) {
    closed_ = std::move(closed);
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    asio::async_write(socket_, asio::buffer(ANSWER.data(), ANSWER.size()), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) {
            if (auto closed = std::exchange(self->closed_, nullptr)) closed();
            return;
        }
        self->wait();
    });
}

void Lifeline::wait() {
    // The process sends nothing more; whatever comes is dropped, and the end is all that counts.
    socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](error_code ec, std::size_t) {
        if (!ec) {
            self->wait();
            return;
        }
        if (auto closed = std::exchange(self->closed_, nullptr)) closed();
    });
}

void Lifeline::close() {
    closed_ = nullptr;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace brimly::hub

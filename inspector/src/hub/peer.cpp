#include "hub/peer.hpp"

#include <chrono>

namespace brimly::hub {

namespace {

constexpr auto OPENING_HANDSHAKE = std::chrono::seconds(5);
constexpr auto CLOSE_GRACE = std::chrono::seconds(1);

}  // namespace

Peer::Peer(std::unique_ptr<WebSocket> socket, std::size_t max_queued)
    : socket_(std::move(socket)), timer_(socket_->get_executor()), max_queued_(max_queued) {
    socket_->set_handshake_timeout(OPENING_HANDSHAKE);
}

void Peer::start(Events events) {
    listen(std::move(events));
    read();
}

void Peer::send(std::string text) {
    if (closing_) return;
    queued_ += text.size();
    if (queued_ > max_queued_) {
        close(CloseCode::policy_error, "send queue over limit");
        asio::post(socket_->get_executor(), [self = shared_from_this()] { self->report("send queue over limit"); });
        return;
    }
    queue_.push_back(std::move(text));
    if (!writing_) write();
}

void Peer::close(CloseCode code, std::string reason) {
    if (closing_) return;
    closing_ = true;
    socket_->set_handshake_timeout(CLOSE_GRACE);
    close_code_ = code;
    close_reason_ = std::move(reason);
    // The close frame follows the write in flight, if any, when it ends.
    if (!drop_unsent()) send_close();
    timer_.expires_after(CLOSE_GRACE + std::chrono::milliseconds(200));
    timer_.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->abort();
    });
}

void Peer::abort() {
    closing_ = true;
    drop_unsent();
    socket_->abort();
    timer_.cancel();
}

// Drops every queued message but the one a write in flight still reads, which goes when that
// write ends. Whether a write is in flight.
bool Peer::drop_unsent() {
    if (writing_ && !queue_.empty()) {
        queue_.erase(queue_.begin() + 1, queue_.end());
        queued_ = queue_.front().size();
        return true;
    }
    queue_.clear();
    queued_ = 0;
    return false;
}

void Peer::read() {
    socket_->read([self = shared_from_this()](error_code ec, std::string_view message, bool text) {
        self->on_read(ec, message, text);
    });
}

void Peer::on_read(error_code ec, std::string_view message, bool text) {
    if (ec) {
        report(WebSocket::closed_by_peer(ec) ? std::string("connection closed") : ec.message());
        abort();
        return;
    }
    // A binary message is no protocol message: dropped.
    if (text && events_.message) events_.message(message);
    if (!closing_) read();
}

void Peer::write() {
    writing_ = true;
    socket_->write(queue_.front(), [self = shared_from_this()](error_code ec) { self->on_write(ec); });
}

void Peer::on_write(error_code ec) {
    writing_ = false;
    if (!queue_.empty()) {
        queued_ -= queue_.front().size();
        queue_.pop_front();
    }
    if (ec) {
        report(ec.message());
        abort();
        return;
    }
    if (!queue_.empty()) {
        write();
    } else if (closing_) {
        send_close();
    }
}

void Peer::send_close() {
    if (close_sent_ || !socket_->is_open()) return;
    close_sent_ = true;
    // The read loop sees the peer's answer and ends; this only makes sure of it.
    socket_->close(close_code_, close_reason_, [self = shared_from_this()](error_code) { self->abort(); });
}

void Peer::report(std::string why) {
    if (reported_) return;
    reported_ = true;
    if (events_.ended) {
        auto ended = std::move(events_.ended);
        events_ = {};
        ended(std::move(why));
    }
}

}  // namespace brimly::hub

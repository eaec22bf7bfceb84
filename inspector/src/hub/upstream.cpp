/*
 * Connects the hub to the debugged target's WebSocket. open() parses the address, then a chain of
 * completion handlers runs resolution, a connect to each resolved endpoint in turn, and the
 * opening handshake, each handler holding the object alive through a shared pointer. Each step
 * first checks closing(), so a close() or abort() in between stops the chain. Every failure goes
 * through fail() into report(). After a successful handshake the read loop starts and `opened` is
 * called once.
 */
#include "hub/upstream.hpp"

#include <chrono>

namespace brimly::hub {

namespace {

// One budget for all endpoints and the handshake together, counted from the end of resolution, not
// per endpoint.
constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(5);

}  // namespace

// E.g. "[::1]:9229/abc" gives host "::1", port "9229", host_port "[::1]:9229", path "/abc";
// "localhost:9229" gives path "/"; "[::1]" or "localhost" with no port gives none.
std::optional<WsAddress> split_ws_address(const std::string& address) {
    const std::size_t slash = address.find('/');
    WsAddress out;
    out.host_port = address.substr(0, slash);
    out.path = slash == std::string::npos ? "/" : address.substr(slash);
    const std::string& hp = out.host_port;
    std::size_t colon = std::string::npos;
    if (hp.starts_with('[')) {
        const std::size_t close = hp.find(']');
        if (close == std::string::npos || close + 1 >= hp.size() || hp[close + 1] != ':') return std::nullopt;
        out.host = hp.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = hp.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        out.host = hp.substr(0, colon);
    }
    out.port = hp.substr(colon + 1);
    if (out.host.empty() || out.port.empty()) return std::nullopt;
    return out;
}

Upstream::Upstream(asio::io_context& io, std::size_t max_message, std::size_t max_queued)
    : Peer(std::make_unique<WebSocket>(io.get_executor(), max_message), max_queued), resolver_(io) {}

void Upstream::open(const std::string& address, bool secure, Events events, std::function<void()> opened) {
    listen(std::move(events));
    opened_ = std::move(opened);
    auto self = std::static_pointer_cast<Upstream>(shared_from_this());
    const auto parts = split_ws_address(address);
    if (secure || !parts) {
        // Posted: the owner is in the middle of the step that asked for this connection.
        std::string why = secure ? "wss:// targets are not supported by the hub" : "not a host:port/path address: " + address;
        asio::post(resolver_.get_executor(), [self, why = std::move(why)]() mutable { self->report(std::move(why)); });
        return;
    }
    address_ = *parts;
    resolver_.async_resolve(address_.host, address_.port, [self](error_code ec, const tcp::resolver::results_type& results) {
        self->on_resolve(ec, results);
    });
}

void Upstream::on_resolve(error_code ec, const tcp::resolver::results_type& results) {
    if (closing()) return;
    if (ec) return fail(ec, "resolve " + address_.host);
    // Copied into a member so the iterator next_ stays valid across the connect attempts.
    endpoints_ = results;
    next_ = endpoints_.begin();
    deadline_ = std::chrono::steady_clock::now() + CONNECT_TIMEOUT;
    connect_next();
}

void Upstream::connect_next() {
    // Reached only with an empty result list: on_connect reports a failure on the last endpoint
    // itself.
    if (next_ == endpoints_.end()) return fail(asio::error::not_found, "connect to " + address_.host_port);
    // Advanced before connecting, so on_connect can tell whether any endpoint is left.
    const tcp::endpoint endpoint = *next_++;
    auto self = std::static_pointer_cast<Upstream>(shared_from_this());
    socket().connect(endpoint, deadline_, [self](error_code connect_ec) { self->on_connect(connect_ec); });
}

void Upstream::on_connect(error_code ec) {
    if (closing()) return;
    // The last endpoint's failure is the one told, as a connect to the whole list reports it.
    if (ec && next_ != endpoints_.end()) return connect_next();
    if (ec) return fail(ec, "connect to " + address_.host_port);
    auto self = std::static_pointer_cast<Upstream>(shared_from_this());
    socket().handshake(address_.host_port, address_.path, [self](error_code shake_ec) { self->on_handshake(shake_ec); });
}

void Upstream::on_handshake(error_code ec) {
    if (closing()) return;
    if (ec) return fail(ec, "websocket handshake with " + address_.host_port);
    // Set before read() and `opened`, so the owner's callback already sees is_open() true.
    open_ = true;
    read();
    // Moved out so `opened` runs at most once and its captures are released.
    if (auto opened = std::move(opened_)) opened();
}

void Upstream::fail(error_code ec, const std::string& what) { report(what + ": " + ec.message()); }

void Upstream::close(CloseCode code, std::string reason) {
    // Peer::close handles the socket; the resolver is Upstream's own, so it is cancelled here.
    resolver_.cancel();
    Peer::close(code, std::move(reason));
}

void Upstream::abort() {
    resolver_.cancel();
    Peer::abort();
}

}  // namespace brimly::hub

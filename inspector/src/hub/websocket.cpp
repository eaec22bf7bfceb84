/*
 * Wraps Boost.Beast behind the WebSocket and HttpUpgrade classes. WebSocket owns a Beast stream
 * over a TCP stream, forwards each operation to it and calls the caller's Done or Received from
 * the completion. HttpUpgrade owns an accepted socket while its request head is read. It then
 * writes a refusal and closes, hands the raw socket out through release(), or moves its stream and
 * parsed request into a new WebSocket::Impl for accept() to answer. Handlers capture `this`, so
 * each object must outlive its pending operations.
 */
#include "hub/websocket.hpp"

#include <limits>
#include <optional>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "hub/private_socket.hpp"

namespace brimly::hub {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Small messages go out at once: Nagle's algorithm would hold an answer back while the last one
// is unacknowledged, and the other side may delay that acknowledgement.
void send_at_once(beast::tcp_stream& stream) {
    // Failure is ignored: the socket still works, only with Nagle's delay.
    error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);
}

// No copy: the result points into the same storage as the Beast view.
std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace

struct WebSocket::Impl {
    explicit Impl(beast::tcp_stream stream, std::size_t max_message) : ws(std::move(stream)) {
        // A longer message fails the read with an error instead of growing the buffer.
        ws.read_message_max(max_message);
        // Each message is written as a single frame, whatever its size.
        ws.auto_fragment(false);
        ws.write_buffer_bytes(64 * 1024);
    }

    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    // The page's upgrade request, which accept() answers.
    std::optional<http::request<http::empty_body>> request;
};

WebSocket::WebSocket(const asio::any_io_executor& executor, std::size_t max_message)
    : impl_(std::make_unique<Impl>(beast::tcp_stream(executor), max_message)) {}

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocket::~WebSocket() = default;

void WebSocket::connect(const tcp::endpoint& endpoint, std::chrono::steady_clock::time_point deadline, Done done) {
    auto& stream = beast::get_lowest_layer(impl_->ws);
    error_code ec;
    // Errors ignored: a fresh socket has nothing to close, and an earlier endpoint's failed socket
    // is closed here.
    stream.socket().close(ec);
    // Opened here, not by the connect, which would open one that children inherit.
    ec = open_private(stream.socket(), endpoint.protocol());
    if (ec) {
        // Posted, so `done` never runs before connect() returns, as on the asynchronous path.
        asio::post(stream.get_executor(), [done = std::move(done), ec] { done(ec); });
        return;
    }
    // The stream's timer stays armed after the connect; only a successful handshake clears it, so
    // the same deadline also cuts off a slow handshake.
    stream.expires_at(deadline);
    stream.async_connect(endpoint, std::move(done));
}

void WebSocket::handshake(const std::string& host_port, const std::string& path, Done done) {
    impl_->ws.async_handshake(host_port, path, [this, done = std::move(done)](error_code ec) {
        if (!ec) {
            // Clears the connect deadline, which would otherwise cut an idle but working
            // connection when it passed.
            beast::get_lowest_layer(impl_->ws).expires_never();
            send_at_once(beast::get_lowest_layer(impl_->ws));
        }
        // Called on failure too; the socket is left as it is for the caller to abort.
        done(ec);
    });
}

void WebSocket::accept(Done done) {
    // Every answer to the upgrade names the server in its Server header.
    impl_->ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(http::field::server, "brimly_inspector");
    }));
    // Only for a WebSocket made by HttpUpgrade::upgrade: the client constructor leaves `request`
    // empty.
    impl_->ws.async_accept(*impl_->request, std::move(done));
}

void WebSocket::set_handshake_timeout(std::chrono::steady_clock::duration limit) {
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = limit;
    // No idle limit and no pings, so a quiet peer is not disconnected.
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    impl_->ws.set_option(timeout);
}

void WebSocket::read(Received received) {
    // Emptied here, not after the handler: the handler may start the next read, which can fill
    // the buffer before it returns.
    impl_->buffer.clear();
    impl_->ws.async_read(impl_->buffer, [this, received = std::move(received)](error_code ec, std::size_t) {
        const auto data = impl_->buffer.cdata();
        // got_text() tells whether the message just read was text; binary messages arrive with
        // false.
        received(ec, std::string_view(static_cast<const char*>(data.data()), data.size()), impl_->ws.got_text());
    });
}

void WebSocket::write(std::string_view text, Done done) {
    impl_->ws.text(true);
    // The buffer refers to the caller's bytes, not a copy, hence the header's lifetime rule.
    impl_->ws.async_write(asio::buffer(text.data(), text.size()),
                          [done = std::move(done)](error_code ec, std::size_t) { done(ec); });
}

void WebSocket::close(CloseCode code, const std::string& reason, Done done) {
    // CloseCode's values are the protocol's close codes, so the cast keeps the number.
    impl_->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), std::move(done));
}

void WebSocket::abort() {
    error_code ignored;
    auto& socket = beast::get_lowest_layer(impl_->ws).socket();
    // Errors ignored, so aborting an already closed connection does nothing; pending operations
    // complete with operation_aborted.
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

bool WebSocket::is_open() const { return impl_->ws.is_open(); }

asio::any_io_executor WebSocket::get_executor() { return impl_->ws.get_executor(); }

bool WebSocket::closed_by_peer(const error_code& ec) { return ec == websocket::error::closed; }

struct HttpUpgrade::Impl {
    explicit Impl(tcp::socket socket) : stream(std::move(socket)) {
        parser.emplace();
        // A head over 16 KiB fails the read instead of growing without bound.
        parser->header_limit(16 * 1024);
        // The head alone is read first and its length checked by the caller: Beast would end a
        // head whose length is over its body limit with no answer at all.
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    // Kept here, not on the stack, because async_write reads it until its completion.
    http::response<http::string_body> refusal;
};

HttpUpgrade::HttpUpgrade(tcp::socket socket) : impl_(std::make_unique<Impl>(std::move(socket))) {}

HttpUpgrade::~HttpUpgrade() = default;

void HttpUpgrade::read_request(std::chrono::steady_clock::duration limit, Read done) {
    // read_body does not re-arm this timer, which is how one limit covers both reads.
    impl_->stream.expires_after(limit);
    http::async_read_header(impl_->stream, impl_->buffer, *impl_->parser, [this, done = std::move(done)](error_code ec, std::size_t) {
        RequestHead head;
        if (!ec) {
            const auto& request = impl_->parser->get();
            UpgradeRequest& checked = head.upgrade;
            // Every view points into the parser's message and lives only as long as that message
            // does.
            checked.target = view(request.target());
            if (const auto host = request.find(http::field::host); host != request.end()) checked.host = view(host->value());
            if (const auto origin = request.find(http::field::origin); origin != request.end()) checked.origin = view(origin->value());
            checked.websocket_upgrade = websocket::is_upgrade(request);
            RegistrationHead& registration = head.registration;
            registration.method = view(request.method_string());
            registration.target = checked.target;
            registration.host = checked.host;
            registration.origin = checked.origin;
            if (const auto length = impl_->parser->content_length()) registration.content_length = *length;
            // True for any Transfer-Encoding value, not only chunked.
            registration.chunked = request.find(http::field::transfer_encoding) != request.end();
            // The parser is already done after the head when no body is announced, e.g. no
            // Content-Length and no Transfer-Encoding, or Content-Length: 0.
            head.has_body = !impl_->parser->is_done();
        }
        // On an error the head is default-constructed: no fields, has_body false.
        done(ec, head);
    });
}

void HttpUpgrade::read_body(std::size_t max_body, Body done) {
    // Replaces the unlimited limit set in Impl; a body longer than max_body fails the read.
    impl_->parser->body_limit(max_body);
    http::async_read(impl_->stream, impl_->buffer, *impl_->parser, [this, done = std::move(done)](error_code ec, std::size_t) {
        // An empty view on any error, never a partial body.
        done(ec, ec ? std::string_view() : std::string_view(impl_->parser->get().body()));
    });
}

tcp::socket HttpUpgrade::release() {
    // Cancels the head's timer so it cannot close the socket after it has been handed out.
    impl_->stream.expires_never();
    return impl_->stream.release_socket();
}

void HttpUpgrade::refuse(const Refusal& refusal, std::function<void()> done) {
    auto& response = impl_->refusal;
    response.version(11);
    response.result(static_cast<http::status>(refusal.status));
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::connection, "close");
    response.keep_alive(false);
    // E.g. {404, "not found"} gives the body "not found\n", which prepare_payload below counts as
    // Content-Length: 10.
    response.body() = refusal.reason + "\n";
    response.prepare_payload();
    // The write's error is ignored: the connection closes either way and `done` always runs.
    http::async_write(impl_->stream, response, [this, done = std::move(done)](error_code, std::size_t) {
        error_code ignored;
        // Shutting down the send side first marks the answer complete for the client before the
        // socket closes.
        impl_->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        impl_->stream.close();
        done();
    });
}

std::unique_ptr<WebSocket> HttpUpgrade::upgrade(std::size_t max_message) {
    impl_->stream.expires_never();
    send_at_once(impl_->stream);
    // The stream moves into the new WebSocket; this HttpUpgrade keeps no connection afterwards.
    auto impl = std::make_unique<WebSocket::Impl>(std::move(impl_->stream), max_message);
    auto released = impl_->parser->release();
    // Only the head is kept, as an empty-body request for accept() to answer.
    impl->request.emplace(std::move(released.base()));
    // new, not make_unique: the constructor is private and only this friend class may call it.
    return std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));
}

void HttpUpgrade::abort() {
    error_code ignored;
    // Errors ignored, as in WebSocket::abort.
    impl_->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    impl_->stream.close();
}

}  // namespace brimly::hub

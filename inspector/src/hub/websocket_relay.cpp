// The protocol hub's network side: Boost.Beast and Asio, in this file only (they are slow to
// compile and large; nothing else of the program sees them). One io_context on one thread of
// its own runs the listener, the page's WebSocket and the connection to the target; every
// decision about what to send is TargetProtocol's, this file only carries it out.
//
// Implemented: ws:// to the target (names resolved, IPv4 and IPv6), the safe form's checks on the
// upgrade request, per-side send queues with a byte limit, closing handshakes bounded in time.
// Missing: wss:// to the target (reported as closed at once).
#include "hub/protocol_hub.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "hub/random_token.hpp"
#include "hub/target_protocol.hpp"
#include "hub/upgrade_check.hpp"

namespace brimly::hub {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr auto HTTP_TIMEOUT = std::chrono::seconds(5);
constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(5);
constexpr auto OPENING_HANDSHAKE = std::chrono::seconds(5);
constexpr auto CLOSE_GRACE = std::chrono::seconds(1);
constexpr auto STOP_WAIT = std::chrono::milliseconds(1500);
constexpr std::size_t TOKEN_BYTES = 16;

// Small messages go out at once: Nagle's algorithm would hold an answer back while the last one
// is unacknowledged, and the other side may delay that acknowledgement.
void send_at_once(websocket::stream<beast::tcp_stream>& ws) {
    error_code ignored;
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
}

// One WebSocket, either side: reads messages in a loop and writes a queue of them. Tells its
// owner once that it has ended, always from a completion handler or a posted call, never from
// inside send() or close(): the owner may be in the middle of carrying out a step.
class Peer : public std::enable_shared_from_this<Peer> {
public:
    struct Events {
        // The text is the peer's read buffer, valid for the call only: messages are looked at
        // where they arrived, not copied out first.
        std::function<void(std::string_view)> message;
        std::function<void(std::string)> ended;
    };

    Peer(websocket::stream<beast::tcp_stream> ws, std::size_t max_message, std::size_t max_queued)
        : ws_(std::move(ws)), timer_(ws_.get_executor()), max_queued_(max_queued) {
        ws_.read_message_max(max_message);
        ws_.auto_fragment(false);
        ws_.write_buffer_bytes(64 * 1024);
        set_handshake_timeout(OPENING_HANDSHAKE);
    }

    websocket::stream<beast::tcp_stream>& ws() { return ws_; }

    void start(Events events) {
        events_ = std::move(events);
        read();
    }

    // No more events for the owner: it has let go of this peer.
    void forget() { events_ = {}; }

    void send(std::string text) {
        if (closing_) return;
        queued_ += text.size();
        if (queued_ > max_queued_) {
            close(websocket::close_code::policy_error, "send queue over limit");
            auto self = shared_from_this();
            asio::post(ws_.get_executor(), [self] { self->report("send queue over limit"); });
            return;
        }
        queue_.push_back(std::move(text));
        if (!writing_) write();
    }

    // A closing handshake with this reason after the message being written, if any; the rest
    // of the queue is dropped. A peer that does not answer within CLOSE_GRACE is cut off.
    void close(websocket::close_code code, std::string reason) {
        if (closing_) return;
        closing_ = true;
        set_handshake_timeout(CLOSE_GRACE);
        close_reason_ = websocket::close_reason(code, reason);
        // The close frame follows the write in flight, if any, when it ends.
        if (!drop_unsent()) send_close();
        auto self = shared_from_this();
        timer_.expires_after(CLOSE_GRACE + std::chrono::milliseconds(200));
        timer_.async_wait([self](error_code ec) {
            if (!ec) self->abort();
        });
    }

    // The connection ends now, without a handshake.
    void abort() {
        closing_ = true;
        drop_unsent();
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
        timer_.cancel();
    }

private:
    // Drops every queued message but the one a write in flight still reads, which goes when that
    // write ends. Whether a write is in flight.
    bool drop_unsent() {
        if (writing_ && !queue_.empty()) {
            queue_.erase(queue_.begin() + 1, queue_.end());
            queued_ = queue_.front().size();
            return true;
        }
        queue_.clear();
        queued_ = 0;
        return false;
    }

    // Beast times the opening and the closing handshake with the same setting.
    void set_handshake_timeout(std::chrono::steady_clock::duration limit) {
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = limit;
        timeout.idle_timeout = websocket::stream_base::none();
        timeout.keep_alive_pings = false;
        ws_.set_option(timeout);
    }

    void read() {
        auto self = shared_from_this();
        ws_.async_read(buffer_, [self](error_code ec, std::size_t) {
            if (ec) {
                self->report(ec == websocket::error::closed ? std::string("connection closed") : ec.message());
                self->abort();
                return;
            }
            // A binary message is no protocol message: dropped.
            if (self->ws_.got_text() && self->events_.message) {
                const auto data = self->buffer_.cdata();
                self->events_.message(std::string_view(static_cast<const char*>(data.data()), data.size()));
            }
            self->buffer_.clear();
            if (!self->closing_) self->read();
        });
    }

    void write() {
        writing_ = true;
        ws_.text(true);
        auto self = shared_from_this();
        ws_.async_write(asio::buffer(queue_.front()), [self](error_code ec, std::size_t) {
            self->writing_ = false;
            if (!self->queue_.empty()) {
                self->queued_ -= self->queue_.front().size();
                self->queue_.pop_front();
            }
            if (ec) {
                self->report(ec.message());
                self->abort();
                return;
            }
            if (!self->queue_.empty()) {
                self->write();
            } else if (self->closing_) {
                self->send_close();
            }
        });
    }

    void send_close() {
        if (close_sent_ || !ws_.is_open()) return;
        close_sent_ = true;
        auto self = shared_from_this();
        ws_.async_close(close_reason_, [self](error_code) {
            // The read loop sees the peer's answer and ends; this only makes sure of it.
            self->abort();
        });
    }

    void report(std::string why) {
        if (reported_) return;
        reported_ = true;
        if (events_.ended) {
            auto ended = std::move(events_.ended);
            events_ = {};
            ended(std::move(why));
        }
    }

    websocket::stream<beast::tcp_stream> ws_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    std::size_t max_queued_;
    bool writing_ = false;
    bool closing_ = false;
    bool close_sent_ = false;
    bool reported_ = false;
    websocket::close_reason close_reason_;
    Events events_;
};

// "host:port/path" (host may be a bracketed IPv6 literal) into its parts; the path keeps its
// leading slash.
struct WsAddress {
    std::string host;
    std::string port;
    std::string host_port;
    std::string path;
};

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

class WebSocketRelay final : public ProtocolHub {
public:
    WebSocketRelay(HubOptions options, std::string token)
        : options_(std::move(options)), token_(std::move(token)), acceptor_(io_), resolver_(io_) {}

    Result<void> listen() {
        error_code ec;
        const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return fail(ErrorChain::from_system_error(ec.value(), ec.message()).wrap("listen on 127.0.0.1"));
        port_ = acceptor_.local_endpoint().port();
        ws_parameter_ = "127.0.0.1:" + std::to_string(port_) + "/" + token_;
        return {};
    }

    void run_thread() {
        accept();
        std::promise<void> done;
        done_ = done.get_future();
        thread_ = std::thread([this, done = std::move(done)]() mutable {
            io_.run();
            done.set_value();
        });
    }

    ~WebSocketRelay() override { stop(); }

    void stop() override {
        std::lock_guard lock(stop_mutex_);
        if (!thread_.joinable()) return;
        asio::post(io_, [this] { shut_down(); });
        if (done_.wait_for(STOP_WAIT) != std::future_status::ready) io_.stop();
        thread_.join();
    }

    std::string page_ws_parameter() const override { return ws_parameter_; }

    void attach_target(std::string ws_address, bool secure, std::string url) override {
        asio::post(io_, [this, ws_address = std::move(ws_address), secure, url = std::move(url)]() mutable {
            if (stopping_) return;
            apply(core_.attach_target(std::move(ws_address), secure, std::move(url)));
        });
    }

    void target_gone() override {
        asio::post(io_, [this] {
            if (!stopping_) apply(core_.target_gone());
        });
    }

    void close_frontend() override {
        asio::post(io_, [this] {
            if (!page_) return;
            page_->forget();
            page_->close(websocket::close_code::normal, "target gone");
            page_.reset();
            apply(core_.frontend_closed());
        });
    }

private:
    // ---- carrying out the core's steps

    void apply(Step step) {
        UpstreamStep own;
        for (UpstreamStep& entry : step.upstreams) {
            if (entry.key == OWN_TARGET) own = std::move(entry);
        }
        if (own.action == UpstreamStep::Action::close) drop_upstream();
        if (page_) {
            for (std::string& text : step.to_frontend) page_->send(std::move(text));
        }
        if (upstream_ && upstream_open_) {
            for (std::string& text : own.messages) upstream_->send(std::move(text));
        }
        if (own.action == UpstreamStep::Action::open) open_upstream(own.address, own.secure);
        if (own.ended) {
            const std::string detail = own.ended == TargetEnd::finished ? std::string("script finished") : end_detail_;
            if (options_.on_target_end) options_.on_target_end(*own.ended, detail);
        }
    }

    void drop_upstream() {
        if (upstream_) {
            upstream_->forget();
            // At once: node is waiting for its debuggers to go, and a closing handshake would
            // only delay that.
            upstream_->abort();
        }
        upstream_.reset();
        upstream_open_ = false;
        resolver_.cancel();
    }

    // ---- the page's side

    void accept() {
        acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
            if (ec) {
                if (ec != asio::error::operation_aborted && acceptor_.is_open()) accept();
                return;
            }
            serve(std::move(socket));
            accept();
        });
    }

    struct Handshake {
        explicit Handshake(tcp::socket socket) : stream(std::move(socket)) {}
        beast::tcp_stream stream;
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        http::response<http::string_body> refusal;
    };

    void serve(tcp::socket socket) {
        auto shake = std::make_shared<Handshake>(std::move(socket));
        shake->parser.header_limit(16 * 1024);
        shake->parser.body_limit(0);
        shake->stream.expires_after(HTTP_TIMEOUT);
        http::async_read(shake->stream, shake->buffer, shake->parser, [this, shake](error_code ec, std::size_t) {
            if (ec || stopping_) return;
            const auto& request = shake->parser.get();
            UpgradeRequest checked;
            checked.target = std::string_view(request.target().data(), request.target().size());
            if (const auto host = request.find(http::field::host); host != request.end()) {
                checked.host = std::string_view(host->value().data(), host->value().size());
            }
            if (const auto origin = request.find(http::field::origin); origin != request.end()) {
                checked.origin = std::string_view(origin->value().data(), origin->value().size());
            }
            checked.websocket_upgrade = websocket::is_upgrade(request);
            if (const auto refusal = check_upgrade(checked, token_, port_, options_.allowed_origins)) {
                refuse(shake, *refusal);
                return;
            }
            shake->stream.expires_never();
            websocket::stream<beast::tcp_stream> ws(std::move(shake->stream));
            send_at_once(ws);
            auto peer = std::make_shared<Peer>(std::move(ws), options_.max_message, options_.max_queued);
            peer->ws().set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
                response.set(http::field::server, "brimly_inspector");
            }));
            auto upgrade = std::make_shared<http::request<http::empty_body>>(shake->parser.release());
            peer->ws().async_accept(*upgrade, [this, peer, upgrade](error_code accept_ec) {
                if (accept_ec || stopping_) return;
                page_connected(peer);
            });
        });
    }

    void refuse(const std::shared_ptr<Handshake>& shake, const Refusal& refusal) {
        auto& response = shake->refusal;
        response.version(11);
        response.result(static_cast<http::status>(refusal.status));
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.set(http::field::connection, "close");
        response.keep_alive(false);
        response.body() = refusal.reason + "\n";
        response.prepare_payload();
        http::async_write(shake->stream, response, [shake](error_code, std::size_t) {
            error_code ignored;
            shake->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            shake->stream.close();
        });
    }

    void page_connected(const std::shared_ptr<Peer>& peer) {
        if (page_) {
            page_->forget();
            page_->close(websocket::close_code::going_away, "replaced by another frontend");
            page_.reset();
            apply(core_.frontend_closed());
        }
        page_ = peer;
        apply(core_.frontend_connected());
        std::weak_ptr<Peer> weak = peer;
        peer->start({
            [this, weak](std::string_view text) {
                if (weak.lock() == page_) apply(core_.frontend_message(text));
            },
            [this, weak](std::string) {
                if (weak.lock() != page_ || !page_) return;
                page_.reset();
                apply(core_.frontend_closed());
            },
        });
    }

    // ---- the target's side

    void open_upstream(const std::string& address, bool secure) {
        const std::uint64_t attempt = ++upstream_attempt_;
        const auto parts = split_ws_address(address);
        if (secure || !parts) {
            const std::string why = secure ? "wss:// targets are not supported by the hub" : "not a host:port/path address: " + address;
            asio::post(io_, [this, attempt, why] { upstream_failed(attempt, why); });
            return;
        }
        resolver_.async_resolve(parts->host, parts->port, [this, attempt, parts = *parts](error_code ec, tcp::resolver::results_type results) {
            if (attempt != upstream_attempt_) return;
            if (ec) {
                upstream_failed(attempt, "resolve " + parts.host + ": " + ec.message());
                return;
            }
            auto ws = websocket::stream<beast::tcp_stream>(io_);
            auto peer = std::make_shared<Peer>(std::move(ws), options_.max_message, options_.max_queued);
            upstream_ = peer;
            upstream_open_ = false;
            beast::get_lowest_layer(peer->ws()).expires_after(CONNECT_TIMEOUT);
            beast::get_lowest_layer(peer->ws()).async_connect(results, [this, attempt, peer, parts](error_code connect_ec, const tcp::endpoint&) {
                if (attempt != upstream_attempt_) return;
                if (connect_ec) {
                    upstream_failed(attempt, "connect to " + parts.host_port + ": " + connect_ec.message());
                    return;
                }
                peer->ws().async_handshake(parts.host_port, parts.path, [this, attempt, peer, parts](error_code shake_ec) {
                    if (attempt != upstream_attempt_) return;
                    if (shake_ec) {
                        upstream_failed(attempt, "websocket handshake with " + parts.host_port + ": " + shake_ec.message());
                        return;
                    }
                    beast::get_lowest_layer(peer->ws()).expires_never();
                    send_at_once(peer->ws());
                    upstream_open_ = true;
                    std::weak_ptr<Peer> weak = peer;
                    peer->start({
                        [this, weak](std::string_view text) {
                            if (weak.lock() == upstream_) apply(core_.target_message(text));
                        },
                        [this, weak, attempt](std::string why) {
                            if (weak.lock() == upstream_) upstream_failed(attempt, why);
                        },
                    });
                    apply(core_.target_opened());
                });
            });
        });
    }

    void upstream_failed(std::uint64_t attempt, const std::string& why) {
        if (attempt != upstream_attempt_) return;
        if (upstream_) {
            upstream_->forget();
            upstream_->abort();
        }
        upstream_.reset();
        upstream_open_ = false;
        end_detail_ = why;
        apply(core_.target_closed());
    }

    // ---- the end

    void shut_down() {
        stopping_ = true;
        error_code ignored;
        acceptor_.close(ignored);
        ++upstream_attempt_;
        resolver_.cancel();
        if (page_) {
            page_->forget();
            page_->close(websocket::close_code::going_away, "inspector closing");
            page_.reset();
        }
        if (upstream_) {
            upstream_->forget();
            upstream_->close(websocket::close_code::going_away, "inspector closing");
            upstream_.reset();
        }
    }

    HubOptions options_;
    std::string token_;
    asio::io_context io_{1};
    tcp::acceptor acceptor_;
    tcp::resolver resolver_;
    std::uint16_t port_ = 0;
    std::string ws_parameter_;
    std::thread thread_;
    std::future<void> done_;
    std::mutex stop_mutex_;

    // Hub thread only.
    TargetProtocol core_;
    std::shared_ptr<Peer> page_;
    std::shared_ptr<Peer> upstream_;
    bool upstream_open_ = false;
    std::uint64_t upstream_attempt_ = 0;
    std::string end_detail_;
    bool stopping_ = false;
};

}  // namespace

Result<std::unique_ptr<ProtocolHub>> ProtocolHub::start(HubOptions options) {
    auto token = random_token(TOKEN_BYTES);
    if (!token) return fail(std::move(token.error()).wrap("start the protocol hub"));
    auto relay = std::make_unique<WebSocketRelay>(std::move(options), std::move(*token));
    if (auto listening = relay->listen(); !listening) return fail(std::move(listening.error()).wrap("start the protocol hub"));
    relay->run_thread();
    return relay;
}

}  // namespace brimly::hub

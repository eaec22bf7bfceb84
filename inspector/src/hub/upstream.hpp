#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hub/peer.hpp"

// The hub's connection to the debugged target: a ws:// address resolved (IPv4 and IPv6),
// connected and upgraded, then messages both ways as any peer. Not wss://: such a target is
// reported ended at once.
namespace brimly::hub {

// "host:port/path" (host may be a bracketed IPv6 literal) into its parts; the path keeps its
// leading slash.
struct WsAddress {
    std::string host;
    std::string port;
    std::string host_port;
    std::string path;
};
std::optional<WsAddress> split_ws_address(const std::string& address);

class Upstream final : public Peer {
public:
    Upstream(asio::io_context& io, std::size_t max_message, std::size_t max_queued);

    // Connects to `address` (as discovery gives it, without its scheme). `opened` once messages
    // can go both ways; every failure, before or after, is the events' `ended`.
    void open(const std::string& address, bool secure, Events events, std::function<void()> opened);
    [[nodiscard]] bool is_open() const { return open_; }
    void close(CloseCode code, std::string reason) override;
    void abort() override;

private:
    void on_resolve(error_code ec, const tcp::resolver::results_type& results);
    // The next of the resolved endpoints, in order, until one connects.
    void connect_next();
    void on_connect(error_code ec);
    void on_handshake(error_code ec);
    // A step that failed: the end, with what was being done.
    void fail(error_code ec, const std::string& what);

    tcp::resolver resolver_;
    WsAddress address_;
    tcp::resolver::results_type endpoints_;
    tcp::resolver::results_type::const_iterator next_;
    std::chrono::steady_clock::time_point deadline_;
    std::function<void()> opened_;
    bool open_ = false;
};

}  // namespace brimly::hub

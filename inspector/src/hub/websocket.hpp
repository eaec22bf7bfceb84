#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hub/net.hpp"
#include "hub/registration_check.hpp"
#include "hub/upgrade_check.hpp"

// The hub's one view of Boost.Beast: a WebSocket over TCP, either side, and the HTTP exchange
// that comes before the page's upgrade. Beast is all templates, slow to compile; they are
// instantiated in websocket.cpp alone, which rarely changes, behind these plain classes.
//
// Every operation takes its completion as a function and calls it from the io_context's thread;
// the caller keeps the object alive until then (its handlers hold their owner).
namespace brimly::hub {

enum class CloseCode : std::uint16_t { normal = 1000, going_away = 1001, policy_error = 1008 };

class WebSocket {
public:
    using Done = std::function<void(error_code)>;
    // The message is the socket's read buffer, valid for the call only.
    using Received = std::function<void(error_code, std::string_view message, bool text)>;

    // A client socket, not yet connected. Messages are read up to `max_message` bytes.
    WebSocket(const asio::any_io_executor& executor, std::size_t max_message);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // The client's side: a connection to one endpoint, on a socket of its own (any earlier one is
    // closed), by `deadline` (which also bounds the handshake that follows), then the opening
    // handshake.
    void connect(const tcp::endpoint& endpoint, std::chrono::steady_clock::time_point deadline, Done done);
    void handshake(const std::string& host_port, const std::string& path, Done done);
    // The server's side, for a socket that HttpUpgrade made: answers the request it read.
    void accept(Done done);

    // Beast times the opening and the closing handshake with the same setting.
    void set_handshake_timeout(std::chrono::steady_clock::duration limit);
    void read(Received received);
    // A text message; `text` must stay alive until `done`.
    void write(std::string_view text, Done done);
    void close(CloseCode code, const std::string& reason, Done done);
    // The connection ends now, without a handshake.
    void abort();
    [[nodiscard]] bool is_open() const;
    [[nodiscard]] asio::any_io_executor get_executor();
    // Whether a read ended because the other side's close frame came.
    static bool closed_by_peer(const error_code& ec);

    struct Impl;

private:
    explicit WebSocket(std::unique_ptr<Impl> impl);
    friend class HttpUpgrade;
    std::unique_ptr<Impl> impl_;
};

// What a request's head says, for the checks of the page's upgrade and of a registration; the
// views are valid until the upgrade, refusal or release.
struct RequestHead {
    UpgradeRequest upgrade;
    RegistrationHead registration;
    // A body follows the head.
    bool has_body = false;
};

// An accepted connection until it has said what it wants: one request's head read (16 KiB at
// most), then either a refusal, the upgrade to a WebSocket, or a registration's body read and
// the connection handed on whole.
class HttpUpgrade {
public:
    explicit HttpUpgrade(tcp::socket socket);
    ~HttpUpgrade();
    HttpUpgrade(const HttpUpgrade&) = delete;
    HttpUpgrade& operator=(const HttpUpgrade&) = delete;

    // The request's head, read within `limit`; the time left also bounds read_body.
    using Read = std::function<void(error_code, const RequestHead& head)>;
    void read_request(std::chrono::steady_clock::duration limit, Read done);
    // The body after the head, `max_body` bytes at most; the view is valid until release().
    using Body = std::function<void(error_code, std::string_view body)>;
    void read_body(std::size_t max_body, Body done);
    // The connection itself, for an answer of the caller's own; no time limit from here on.
    tcp::socket release();
    // An HTTP error with this status and body, then the connection is closed.
    void refuse(const Refusal& refusal, std::function<void()> done);
    // The connection as a WebSocket that has yet to answer the request (WebSocket::accept).
    std::unique_ptr<WebSocket> upgrade(std::size_t max_message);
    // The connection ends now.
    void abort();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brimly::hub

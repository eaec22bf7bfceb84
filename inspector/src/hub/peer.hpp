#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hub/net.hpp"
#include "hub/websocket.hpp"

// One WebSocket, either side: reads messages in a loop and writes a queue of them with a byte
// limit. Tells its owner once that it has ended, always from a completion handler or a posted
// call, never from inside send() or close(): the owner may be in the middle of carrying out a step.
namespace brimly::hub {

class Peer : public std::enable_shared_from_this<Peer> {
public:
    struct Events {
        // The text is the peer's read buffer, valid for the call only: messages are looked at
        // where they arrived, not copied out first.
        std::function<void(std::string_view)> message;
        std::function<void(std::string)> ended;
    };

    Peer(std::unique_ptr<WebSocket> socket, std::size_t max_queued);
    virtual ~Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Reads messages from now on.
    void start(Events events);
    // No more events for the owner: it has let go of this peer.
    void forget() { events_ = {}; }

    void send(std::string text);
    // A closing handshake with this reason after the message being written, if any; the rest of
    // the queue is dropped. A peer that does not answer within CLOSE_GRACE is cut off.
    virtual void close(CloseCode code, std::string reason);
    // The connection ends now, without a handshake.
    virtual void abort();

protected:
    WebSocket& socket() { return *socket_; }
    [[nodiscard]] bool closing() const { return closing_; }
    void listen(Events events) { events_ = std::move(events); }
    void read();
    // The end, told to the owner once.
    void report(std::string why);

private:
    void on_read(error_code ec, std::string_view message, bool text);
    void write();
    void on_write(error_code ec);
    void send_close();
    bool drop_unsent();

    std::unique_ptr<WebSocket> socket_;
    asio::steady_timer timer_;
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    std::size_t max_queued_;
    bool writing_ = false;
    bool closing_ = false;
    bool close_sent_ = false;
    bool reported_ = false;
    CloseCode close_code_ = CloseCode::normal;
    std::string close_reason_;
    Events events_;
};

}  // namespace brimly::hub

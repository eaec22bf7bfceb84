#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A misbehaving (or well-behaved) HTTP peer on a real loopback socket, run on its own thread.
namespace brimly::test {

// A socket as the platform names it: a descriptor, or a Winsock SOCKET.
#ifdef _WIN32
using PeerSocket = std::uintptr_t;
#else
using PeerSocket = int;
#endif

// The system error codes with which the launcher sees a refused connection, a receive that
// waited too long and a connect that took too long.
#ifdef _WIN32
inline constexpr int CONNECTION_REFUSED_CODE = 10061;  // WSAECONNREFUSED
inline constexpr int RECEIVE_TIMEOUT_CODE = 10060;     // WSAETIMEDOUT
inline constexpr int CONNECT_TIMEOUT_CODE = 10060;     // WSAETIMEDOUT
#else
inline constexpr int CONNECTION_REFUSED_CODE = ECONNREFUSED;
inline constexpr int RECEIVE_TIMEOUT_CODE = EAGAIN;
inline constexpr int CONNECT_TIMEOUT_CODE = ETIMEDOUT;
#endif

// Sends all bytes, or as many as the client takes before it goes away.
void send_bytes(PeerSocket socket, const std::string& bytes);

class LoopbackPeer {
public:
    // Called for each accepted connection after its request head was read (or the client stopped
    // sending). `socket` is closed after the handler returns.
    using Handler = std::function<void(PeerSocket socket, const std::string& request)>;

    struct Options {
        bool ipv6 = false;
        // Bound at once (so the port is known) but listening only after this delay: until then
        // connections are refused.
        std::chrono::milliseconds listen_after{0};
        // Listens but never accepts, with its accept queue filled by connections of its own: a
        // client's connect then hangs as with a peer that is overwhelmed or a host that drops packets.
        bool accept_nothing = false;
    };

    explicit LoopbackPeer(Handler handler) : LoopbackPeer(std::move(handler), Options{}) {}
    LoopbackPeer(Handler handler, Options options);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    // "127.0.0.1:PORT" or "[::1]:PORT".
    [[nodiscard]] std::string address() const;
    [[nodiscard]] int connections() const noexcept { return connections_.load(); }
    [[nodiscard]] std::vector<std::string> requests() const;
    // Accept times relative to the first accept.
    [[nodiscard]] std::vector<std::chrono::steady_clock::time_point> accept_times() const;

    // Handlers for the common shapes of answer.
    static Handler reply_and_close(std::string bytes);
    // Sends the bytes, then keeps the connection open until the client closes it.
    static Handler reply_and_hold(std::string bytes);
    // Sends `head`, then one byte of `drop` every `interval` (never long enough for a receive
    // timeout) until the client goes away.
    static Handler drip(std::string head, std::chrono::milliseconds interval);

    // With accept_nothing: whether the queue could be filled, so that a connect really hangs.
    [[nodiscard]] bool queue_full() const noexcept { return queue_full_; }

private:
    void run();
    Handler handler_;
    Options options_;
    PeerSocket listen_socket_;
    std::atomic<bool> stopping_{false};
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::chrono::steady_clock::time_point> accept_times_;
    std::vector<PeerSocket> queue_fillers_;
    bool queue_full_ = false;
    std::thread thread_;
};

// A loopback TCP port that nothing listened on a moment ago, for a server the test starts later.
std::uint16_t free_loopback_port();

// A well-formed /json answer whose first target has this WebSocket address.
std::string target_list_response(const std::string& websocket_url);
// A 200 answer with exactly this body and a matching Content-Length.
std::string http_ok(const std::string& body);

}  // namespace brimly::test

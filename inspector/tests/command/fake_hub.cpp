/*
 * Runs a fake registration hub on an ephemeral loopback port, plus a small WebSocket client for a
 * node inspector. The constructor binds and listens, then starts a thread that accepts each
 * connection, reads one HTTP request, parses its body as JSON and answers according to `Answer`.
 * Held sockets go into `kept_` and parsed requests into `registrations_`, both guarded by
 * `mutex_`. Tests poll them through `wait_for` or `registrations`, and the destructor stops the
 * thread before closing what it kept. `InspectorClient` sends JSON commands with rising ids and
 * reads frames until its answer arrives.
 */
#include "fake_hub.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace brimly::test {

namespace {

using namespace std::chrono_literals;

// Hangup also counts as ready; the following recv then returns 0 and ends the read.
bool readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

// The head, then as much of the body as Content-Length says (5 s at most, so nothing hangs).
std::pair<std::string, std::string> read_request(int fd) {
    std::string data;
    std::size_t need = std::string::npos;
    std::size_t head_end = std::string::npos;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    // `need` stays npos until the blank line is seen, so the loop runs on until the head is
    // complete or 5 s pass.
    while (std::chrono::steady_clock::now() < give_up && (need == std::string::npos || data.size() < need)) {
        if (!readable(fd, 100ms)) continue;
        char buf[8192];
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        // Content-Length is looked up only once, when the head first ends, and its absence means a
        // body of 0. For example, a blank line at offset 120 and a length of 42 give need = 120 +
        // 4 + 42 = 166.
        if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
            const auto at = data.find("Content-Length: ");
            const std::size_t length = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
            need = head_end + 4 + length;
        }
    }
    // Without a blank line, everything received is treated as the head and the body is empty.
    if (head_end == std::string::npos) return {data, ""};
    // The head keeps its last CRLF, so each header line, the last included, ends in "\r\n" for the
    // tests' searches.
    return {data.substr(0, head_end + 2), data.substr(head_end + 4)};
}

// MSG_NOSIGNAL makes a peer that has gone away an error return instead of a SIGPIPE.
void send_all(int fd, const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

}  // namespace

std::string Registration::text(const char* name) const {
    const auto* value = fields.member(name);
    return value != nullptr && value->as_string() != nullptr ? *value->as_string() : std::string("<none>");
}

long Registration::number(const char* name) const {
    const auto* value = fields.member(name);
    const auto* n = value != nullptr ? std::get_if<double>(&value->data) : nullptr;
    // Returns -1 when the member is missing or not a number; a fraction is truncated toward zero.
    return n != nullptr ? static_cast<long>(*n) : -1;
}

FakeHub::FakeHub(Answer answer) : answer_(answer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // sin_port stays 0, so bind takes a free port, which getsockname then reads back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    ::listen(listener_, 64);
    // The thread starts last, once `listener_` and `port_` are ready.
    thread_ = std::thread([this] { run(); });
}

FakeHub::~FakeHub() {
    // `run` re-checks the flag every 20 ms, so join returns soon after. The lifelines are dropped
    // only after the thread has ended, so none can be added behind them.
    stopping_ = true;
    thread_.join();
    drop_lifelines();
    ::close(listener_);
}

std::string FakeHub::address() const { return "127.0.0.1:" + std::to_string(port_) + "/register/" + token(); }

void FakeHub::run() {
    while (!stopping_) {
        // The 20 ms timeout keeps the loop checking `stopping_`.
        if (!readable(listener_, 20ms)) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto [head, body] = read_request(fd);
        Registration registration{head, body, {}};
        // A body that does not parse leaves `fields` empty, and the raw text stays in `body`.
        if (auto parsed = json::parse(body)) registration.fields = std::move(*parsed);
        // Answered and kept before it is counted: a test that has seen the registration may drop
        // its lifeline at once.
        std::lock_guard lock(mutex_);
        switch (answer_) {
        case Answer::hold:
            send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            kept_.push_back(fd);
            break;
        case Answer::silent:
            kept_.push_back(fd);
            break;
        case Answer::refuse:
            send_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            ::close(fd);
            break;
        }
        registrations_.push_back(std::move(registration));
    }
}

// Returns every registration seen so far, which may be more than `count`, polled every 20 ms.
std::optional<std::vector<Registration>> FakeHub::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto now = registrations();
        if (now.size() >= count) return now;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<Registration> FakeHub::registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

void FakeHub::drop_lifelines() {
    std::lock_guard lock(mutex_);
    for (const int fd : kept_) ::close(fd);
    kept_.clear();
}

namespace asio = boost::asio;
namespace beast = boost::beast;

struct InspectorClient::Stream {
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws{io};
};

std::unique_ptr<InspectorClient> InspectorClient::connect(const std::string& ws) {
    // ws://HOST:PORT/PATH
    const auto rest = ws.substr(5);
    const auto slash = rest.find('/');
    const auto host = rest.substr(0, slash);
    // rfind splits off the port; the whole "host:port" is sent as the handshake's Host.
    const auto colon = host.rfind(':');
    auto client = std::make_unique<InspectorClient>();
    client->stream_ = std::make_unique<Stream>();
    boost::system::error_code error;
    asio::ip::tcp::resolver resolver(client->stream_->io);
    const auto found = resolver.resolve(host.substr(0, colon), host.substr(colon + 1), error);
    if (error) return nullptr;
    asio::connect(client->stream_->ws.next_layer(), found, error);
    if (error) return nullptr;
    client->stream_->ws.handshake(host, rest.substr(slash), error);
    if (error) return nullptr;
    return client;
}

InspectorClient::~InspectorClient() {
    if (!stream_) return;
    boost::system::error_code ignored;
    stream_->ws.close(beast::websocket::close_code::normal, ignored);
}

std::string InspectorClient::call(const std::string& method, const std::string& params_json) {
    // Ids start at 1, so a session's second call is id 2.
    const int id = next_id_++;
    boost::system::error_code error;
    stream_->ws.write(asio::buffer("{\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                                   "\",\"params\":" + params_json + "}"),
                      error);
    if (error) return "write failed: " + error.message();
    // The comma after the id keeps id 1 from matching id 12. Events carry no id and are read past.
    const std::string mark = "\"id\":" + std::to_string(id) + ",";
    for (;;) {
        beast::flat_buffer buffer;
        stream_->ws.read(buffer, error);
        if (error) return "read failed: " + error.message();
        auto text = beast::buffers_to_string(buffer.data());
        if (text.find(mark) != std::string::npos) return text;
    }
}

}  // namespace brimly::test

#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_reader.hpp"

// The hub's registration port as the preload meets it, on a real loopback socket, and a client
// of a registered process's inspector WebSocket.
namespace brimly::test {

struct Registration {
    std::string head;  // request line and headers, as sent
    std::string body;
    json::Value fields;

    [[nodiscard]] std::string text(const char* name) const;
    [[nodiscard]] long number(const char* name) const;
};

class FakeHub {
public:
    enum class Answer {
        hold,    // 200 with a chunked body that never ends: the lifeline, kept until dropped
        refuse,  // 403, closed
        silent,  // the request read, never answered
    };
    explicit FakeHub(Answer answer);
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    // What BRIMLY_INSPECTOR_REGISTER holds: "127.0.0.1:<port>/register/<token>".
    [[nodiscard]] std::string address() const;
    [[nodiscard]] std::string token() const { return "0123456789abcdef0123456789abcdef"; }
    [[nodiscard]] int port() const noexcept { return port_; }

    // The registrations so far once there are at least `count` (none when they do not come).
    std::optional<std::vector<Registration>> wait_for(std::size_t count, std::chrono::milliseconds timeout);
    [[nodiscard]] std::vector<Registration> registrations() const;
    // Closes every lifeline, as a hub that stops (or a program killed) does.
    void drop_lifelines();

private:
    void run();
    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Registration> registrations_;
    std::vector<int> kept_;
    std::thread thread_;
};

// One WebSocket session with a node inspector at `ws` ("ws://127.0.0.1:PORT/ID").
class InspectorClient {
public:
    static std::unique_ptr<InspectorClient> connect(const std::string& ws);
    ~InspectorClient();
    // Sends the command and returns its answer's text (events before it are passed over).
    std::string call(const std::string& method, const std::string& params_json = "{}");

    struct Stream;

private:
    std::unique_ptr<Stream> stream_;
    int next_id_ = 1;
};

}  // namespace brimly::test

// The real hub on loopback: a scripted frontend (a Beast client) and a fake target (a Beast
// server) on the test's own io_context, which the test runs until what it waits for happens.
#include "hub/protocol_hub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#ifdef __linux__
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "command/running_command.hpp"
#include "common/json_text.hpp"
#include "common/json_reader.hpp"
#include "node_inspector.hpp"

namespace brimly::hub {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

constexpr auto WAIT = 20s;

// One WebSocket of the test, either side: collects what it receives, writes what it is given.
class TestSocket : public std::enable_shared_from_this<TestSocket> {
public:
    explicit TestSocket(websocket::stream<beast::tcp_stream> ws) : ws_(std::move(ws)) {
        ws_.read_message_max(std::size_t{512} << 20);
    }
    websocket::stream<beast::tcp_stream>& ws() { return ws_; }

    void start_reading() {
        auto self = shared_from_this();
        ws_.async_read(buffer_, [self](error_code ec, std::size_t) {
            if (ec) {
                self->closed = true;
                self->close_reason = std::string(self->ws_.reason().reason.c_str());
                return;
            }
            self->received.push_back(beast::buffers_to_string(self->buffer_.data()));
            self->buffer_.clear();
            if (!self->paused) self->start_reading();
        });
    }

    void send(std::string text) {
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) write();
    }

    std::deque<std::string> received;
    bool paused = false;
    bool closed = false;
    std::string close_reason;

private:
    void write() {
        auto self = shared_from_this();
        ws_.text(true);
        ws_.async_write(asio::buffer(queue_.front()), [self](error_code ec, std::size_t) {
            self->queue_.pop_front();
            if (!ec && !self->queue_.empty()) self->write();
        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
};

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        HubOptions options;
        options.on_target_end = [this](TargetEnd end, const std::string& detail) {
            std::lock_guard lock(mutex_);
            ends_.emplace_back(end, detail);
        };
        adjust(options);
        auto hub = ProtocolHub::start(std::move(options));
        ASSERT_TRUE(hub) << hub.error().render();
        hub_ = std::move(*hub);
        const std::string parameter = hub_->page_ws_parameter();
        const std::size_t colon = parameter.find(':');
        const std::size_t slash = parameter.find('/');
        port_ = parameter.substr(colon + 1, slash - colon - 1);
        path_ = parameter.substr(slash);
    }

    virtual void adjust(HubOptions&) {}

    // Runs the test's side until `done` holds; false after WAIT.
    bool until(const std::function<bool()>& done, std::chrono::seconds wait = WAIT) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            io_.restart();
            io_.run_for(5ms);
        }
        return true;
    }

    struct PageResult {
        std::shared_ptr<TestSocket> socket;  // when upgraded
        int status = 0;                      // the HTTP status otherwise
    };

    PageResult connect_page(const std::string& path, const std::optional<std::string>& host,
                            const std::optional<std::string>& origin = "devtools://localhost") {
        auto socket = std::make_shared<TestSocket>(websocket::stream<beast::tcp_stream>(io_));
        socket->ws().set_option(websocket::stream_base::decorator([host, origin](websocket::request_type& request) {
            if (host) request.set(http::field::host, *host);
            else request.erase(http::field::host);
            if (origin) request.set(http::field::origin, *origin);
        }));
        bool done = false;
        PageResult result;
        websocket::response_type response;
        beast::get_lowest_layer(socket->ws()).async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port_))),
            [&](error_code ec) {
                if (ec) {
                    done = true;
                    return;
                }
                socket->ws().async_handshake(response, "127.0.0.1:" + port_, path, [&](error_code shake_ec) {
                    done = true;
                    result.status = static_cast<int>(response.result_int());
                    if (!shake_ec) {
                        result.socket = socket;
                        socket->start_reading();
                    }
                });
            });
        EXPECT_TRUE(until([&] { return done; }));
        return result;
    }

    std::shared_ptr<TestSocket> page() {
        auto result = connect_page(path_, "127.0.0.1:" + port_);
        EXPECT_TRUE(result.socket) << "status " << result.status;
        return result.socket;
    }

    // A fake target listening on loopback; accept() waits for the hub's connection.
    struct FakeTarget {
        explicit FakeTarget(asio::io_context& io) : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
        std::string address() const { return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/fake-target"; }
        tcp::acceptor acceptor;
        std::shared_ptr<TestSocket> socket;
        std::string path;
        std::string host;
    };

    void accept(FakeTarget& target) {
        target.acceptor.async_accept([this, &target](error_code ec, tcp::socket socket) {
            if (ec) return;
            auto stream = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(socket));
            auto request = std::make_shared<http::request<http::string_body>>();
            auto buffer = std::make_shared<beast::flat_buffer>();
            http::async_read(stream->next_layer(), *buffer, *request, [this, &target, stream, request, buffer](error_code read_ec, std::size_t) {
                if (read_ec) return;
                target.path = std::string(request->target());
                target.host = std::string((*request)[http::field::host]);
                stream->async_accept(*request, [&target, stream, request](error_code accept_ec) {
                    if (accept_ec) return;
                    target.socket = std::make_shared<TestSocket>(std::move(*stream));
                    target.socket->start_reading();
                });
            });
        });
    }

    // The page attached to the fake target, which has the hub's connection.
    std::shared_ptr<TestSocket> attached_page(FakeTarget& target) {
        accept(target);
        hub_->attach_target(target.address(), false, "file:///app.js");
        auto socket = page();
        if (!socket) return nullptr;
        socket->send(R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})");
        EXPECT_TRUE(until([&] { return socket->received.size() >= 2; }));
        socket->send(R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":"target-1","flatten":false}})");
        EXPECT_TRUE(until([&] { return target.socket && target.socket->received.size() >= 2; }));
        EXPECT_TRUE(until([&] { return socket->received.size() >= 4; }));
        socket->received.clear();
        target.socket->received.clear();
        return socket;
    }

    std::vector<std::pair<TargetEnd, std::string>> ends() {
        std::lock_guard lock(mutex_);
        return ends_;
    }

    asio::io_context io_;
    std::unique_ptr<ProtocolHub> hub_;
    std::string port_;
    std::string path_;
    std::mutex mutex_;
    std::vector<std::pair<TargetEnd, std::string>> ends_;
};

std::string method_of(const std::string& text) {
    const auto parsed = json::parse(text);
    if (!parsed || parsed->member("method") == nullptr || parsed->member("method")->as_string() == nullptr) return "";
    return *parsed->member("method")->as_string();
}

std::string inner_message(const std::string& wrapped) {
    const auto parsed = json::parse(wrapped);
    if (!parsed) return "<not JSON>";
    const json::Value* params = parsed->member("params");
    const json::Value* message = params == nullptr ? nullptr : params->member("message");
    return message != nullptr && message->as_string() != nullptr ? *message->as_string() : "<no message>";
}

TEST_F(HubTest, RefusesAnyoneButTheProgramsOwnPage) {
    struct Row {
        std::string name;
        std::string path;
        std::optional<std::string> host;
        std::optional<std::string> origin;
        int status;
    };
    const std::string host = "127.0.0.1:" + port_;
    const std::vector<Row> rows = {
        {"no token", "/", host, "devtools://localhost", 404},
        {"a wrong token", "/" + std::string(path_.size() - 1, '0'), host, "devtools://localhost", 404},
        {"a rebound name as Host", path_, "localhost:" + port_, "devtools://localhost", 403},
        {"no Host", path_, std::nullopt, "devtools://localhost", 403},
        {"a web page's Origin", path_, host, "http://evil.example", 403},
        {"no Origin", path_, host, std::nullopt, 403},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = connect_page(row.path, row.host, row.origin);
        EXPECT_FALSE(result.socket);
        EXPECT_EQ(result.status, row.status);
    }
    // Both frontends' origins are let in.
    EXPECT_TRUE(connect_page(path_, host, "devtools://localhost").socket);
    EXPECT_TRUE(connect_page(path_, host, "http://devtools.localhost").socket);
}

TEST_F(HubTest, RelaysBetweenPageAndTargetAndLetsGoOfAFinishedScript) {
    FakeTarget target(io_);
    accept(target);
    hub_->attach_target(target.address(), false, "file:///app.js");
    auto socket = page();
    ASSERT_TRUE(socket);
    socket->send(R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})");
    ASSERT_TRUE(until([&] { return socket->received.size() >= 2; }));
    EXPECT_EQ(socket->received[0], R"({"id":1,"result":{}})");
    EXPECT_EQ(method_of(socket->received[1]), "Target.targetCreated");

    socket->send(R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":"target-1","flatten":false}})");
    const std::string inner = R"({"id":1,"method":"Runtime.enable","params":{"s":"\"é\\u00e9"}})";
    socket->send(R"({"id":3,"method":"Target.sendMessageToTarget","params":{"sessionId":"session-1","message":)" + json_string(inner) + "}}");
    ASSERT_TRUE(until([&] { return target.socket && target.socket->received.size() >= 3; }));
    EXPECT_EQ(target.path, "/fake-target");
    EXPECT_EQ(target.host, target.address().substr(0, target.address().find('/')));
    EXPECT_EQ(method_of(target.socket->received[0]), "NodeWorker.enable");
    EXPECT_EQ(method_of(target.socket->received[1]), "NodeRuntime.notifyWhenWaitingForDisconnect");
    EXPECT_EQ(target.socket->received[2], inner);

    const std::string event = R"({"method":"Runtime.consoleAPICalled","params":{"args":[{"type":"string","value":"hi ✓"}]}})";
    target.socket->send(R"({"id":-1,"result":{}})");
    target.socket->send(event);
    ASSERT_TRUE(until([&] { return socket->received.size() >= 6; }));
    EXPECT_EQ(method_of(socket->received[2]), "Target.attachedToTarget");
    EXPECT_EQ(socket->received[3], R"({"id":2,"result":{"sessionId":"session-1"}})");
    EXPECT_EQ(socket->received[4], R"({"id":3,"result":{}})");
    EXPECT_EQ(method_of(socket->received[5]), "Target.receivedMessageFromTarget");
    EXPECT_EQ(inner_message(socket->received[5]), event);

    // The script has ended: the page's request after that still reaches node, and node's answers
    // reach the page, before the hub lets go.
    target.socket->send(R"({"method":"NodeRuntime.waitingForDisconnect","params":{}})");
    const std::string late = R"({"id":2,"method":"Runtime.getExceptionDetails","params":{}})";
    socket->send(R"({"id":4,"method":"Target.sendMessageToTarget","params":{"sessionId":"session-1","message":)" + json_string(late) + "}}");
    ASSERT_TRUE(until([&] { return target.socket->received.size() >= 4; }));
    EXPECT_EQ(target.socket->received[3], late);
    target.socket->send(R"({"id":1,"result":{}})");
    target.socket->send(R"({"id":2,"result":{}})");
    ASSERT_TRUE(until([&] { return socket->received.size() >= 9; }));
    EXPECT_EQ(inner_message(socket->received[8]), R"({"id":2,"result":{}})");
    ASSERT_TRUE(until([&] { return target.socket->closed; }));
    ASSERT_TRUE(until([&] { return !ends().empty(); }));
    EXPECT_EQ(ends()[0].first, TargetEnd::finished);
    // The page stays connected with its final state.
    io_.restart();
    io_.run_for(100ms);
    EXPECT_FALSE(socket->closed);
}

TEST_F(HubTest, CarriesFiftyMegabyteMessagesIntactBothWays) {
    FakeTarget target(io_);
    auto socket = attached_page(target);
    ASSERT_TRUE(socket);
    std::string payload;
    payload.reserve(50u << 20);
    for (std::size_t k = 0; payload.size() < (50u << 20); ++k) payload += "chunk \"" + std::to_string(k) + "\"\\ é\n";
    const std::string big = R"({"method":"HeapProfiler.addHeapSnapshotChunk","params":{"chunk":)" + json_string(payload) + "}}";

    // Bounds for the run to end, not for its speed: unoptimised and sanitised builds on a busy
    // machine take tens of seconds over each direction's escaping, masking and UTF-8 checks.
    constexpr auto BIG_WAIT = 120s;
    target.socket->send(big);
    ASSERT_TRUE(until([&] { return !socket->received.empty(); }, BIG_WAIT));
    EXPECT_TRUE(inner_message(socket->received[0]) == big) << "the target's message arrived changed";

    const std::string request = R"({"id":9,"method":"Runtime.evaluate","params":{"expression":)" + json_string(payload) + "}}";
    socket->send(R"({"id":4,"method":"Target.sendMessageToTarget","params":{"sessionId":"session-1","message":)" + json_string(request) + "}}");
    ASSERT_TRUE(until([&] { return !target.socket->received.empty(); }, BIG_WAIT));
    EXPECT_TRUE(target.socket->received[0] == request) << "the page's message arrived changed";
}

TEST_F(HubTest, ASecondPageReplacesTheFirst) {
    FakeTarget target(io_);
    auto first = attached_page(target);
    ASSERT_TRUE(first);
    auto second = page();
    ASSERT_TRUE(second);
    ASSERT_TRUE(until([&] { return first->closed; }));
    EXPECT_EQ(first->close_reason, "replaced by another frontend");
    // The first page's connection to the target went with it; the second attaches afresh.
    ASSERT_TRUE(until([&] { return target.socket->closed; }));
    accept(target);
    second->send(R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})");
    second->send(R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":"target-1","flatten":false}})");
    ASSERT_TRUE(until([&] { return second->received.size() >= 4; }));
    EXPECT_EQ(method_of(second->received[1]), "Target.targetCreated");
    EXPECT_EQ(second->received[3], R"({"id":2,"result":{"sessionId":"session-2"}})");
    ASSERT_TRUE(until([&] { return target.socket && !target.socket->closed && target.socket->received.size() >= 2; }));
}

// A restart: the old target's connection goes and the page, still the same, sees the old
// target detached and destroyed and the new one announced; it attaches without a reload.
TEST_F(HubTest, ARestartIsADetachAndAnAttachInTheSamePage) {
    FakeTarget first(io_);
    auto socket = attached_page(first);
    ASSERT_TRUE(socket);
    FakeTarget second(io_);
    accept(second);
    hub_->attach_target(second.address(), false);
    ASSERT_TRUE(until([&] { return first.socket->closed && socket->received.size() >= 3; }));
    EXPECT_EQ(method_of(socket->received[0]), "Target.detachedFromTarget");
    EXPECT_EQ(method_of(socket->received[1]), "Target.targetDestroyed");
    EXPECT_EQ(method_of(socket->received[2]), "Target.targetCreated");
    EXPECT_NE(socket->received[2].find(second.address()), std::string::npos);
    socket->send(R"({"id":5,"method":"Target.attachToTarget","params":{"targetId":"target-2","flatten":false}})");
    ASSERT_TRUE(until([&] { return second.socket && second.socket->received.size() >= 2; }));
    EXPECT_FALSE(socket->closed);
}

TEST_F(HubTest, APageThatLeavesEndsTheTargetsConnection) {
    FakeTarget target(io_);
    auto socket = attached_page(target);
    ASSERT_TRUE(socket);
    beast::get_lowest_layer(socket->ws()).close();
    ASSERT_TRUE(until([&] { return target.socket->closed; }));
}

TEST_F(HubTest, ATargetThatCannotBeReachedIsReportedClosed) {
    // A port that was free a moment ago and now refuses.
    std::string address;
    {
        FakeTarget gone(io_);
        address = gone.address();
    }
    hub_->attach_target(address, false);
    auto socket = page();
    ASSERT_TRUE(socket);
    socket->send(R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})");
    socket->send(R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":"target-1","flatten":false}})");
    ASSERT_TRUE(until([&] { return !ends().empty(); }));
    EXPECT_EQ(ends()[0].first, TargetEnd::closed);
    EXPECT_NE(ends()[0].second.find("connect to 127.0.0.1:"), std::string::npos) << ends()[0].second;
}

// A page that stops reading while the target floods it: the hub closes the page instead of
// queueing without limit, and the target's connection goes with it.
class BoundedHubTest : public HubTest {
    void adjust(HubOptions& options) override {
        options.max_queued = std::size_t{4} << 20;
        options.max_message = std::size_t{8} << 20;
    }
};

TEST_F(BoundedHubTest, APageThatStopsReadingIsClosedNotBuffered) {
    FakeTarget target(io_);
    auto socket = attached_page(target);
    ASSERT_TRUE(socket);
    socket->paused = true;  // at most the message being read now, then nothing more
    const std::string chunk = R"({"method":"X","params":{"d":")" + std::string(1u << 20, 'x') + "\"}}";
    // Far more than the kernel's buffers and the hub's limit hold together.
    for (int k = 0; k < 200 && !target.socket->closed; ++k) {
        target.socket->send(chunk);
        io_.restart();
        io_.run_for(5ms);
    }
    ASSERT_TRUE(until([&] { return target.socket->closed; }));
}

// What is no protocol message is dropped or answered with an error; the page stays connected.
// A message over the limit ends the page's connection instead of being buffered.
TEST_F(BoundedHubTest, MalformedMessagesAreDroppedOrAnswered) {
    FakeTarget target(io_);
    auto socket = attached_page(target);
    ASSERT_TRUE(socket);
    socket->ws().binary(true);
    socket->ws().write(asio::buffer(std::string("\x00\x01binary")));
    socket->ws().text(true);
    for (const char* text : {"not json", "{\"id\":", "[]", R"({"id":7,"method":"Nope.nope"})",
                             R"({"id":8,"method":"Target.sendMessageToTarget","params":{"sessionId":"session-1","message":"{\"id\":1}"}})"}) {
        socket->send(text);
    }
    ASSERT_TRUE(until([&] { return socket->received.size() >= 2 && !target.socket->received.empty(); }));
    EXPECT_EQ(socket->received[0].find(R"({"id":7,"error":)"), 0u) << socket->received[0];
    EXPECT_EQ(socket->received[1], R"({"id":8,"result":{}})");
    EXPECT_EQ(target.socket->received[0], R"({"id":1})");
    EXPECT_FALSE(socket->closed);

    socket->send(std::string(9u << 20, ' '));
    ASSERT_TRUE(until([&] { return socket->closed; }));
    ASSERT_TRUE(until([&] { return target.socket->closed; }));
}

// Any local user can connect and then say nothing. Past 16 such connections the oldest goes,
// and each goes after 2 s anyway; the program's own page gets through during the flood.
TEST_F(HubTest, ConnectionsThatSayNothingAreBoundedAndCut) {
    const tcp::endpoint hub(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port_)));
    std::vector<tcp::socket> silent;
    for (int k = 0; k < 40; ++k) {
        silent.emplace_back(io_);
        silent.back().connect(hub);
    }
    // The hub accepts in order: by the time the page is through, all 40 were taken.
    auto socket = page();
    ASSERT_TRUE(socket);
    const auto closed_by_hub = [&] {
        int closed = 0;
        for (tcp::socket& one : silent) {
            error_code ec;
            char byte = 0;
            one.non_blocking(true);
            one.receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, ec);
            if (ec == asio::error::eof || ec == asio::error::connection_reset) ++closed;
        }
        return closed;
    };
    EXPECT_GE(closed_by_hub(), 40 - 16);
    ASSERT_TRUE(until([&] { return closed_by_hub() == 40; }));
    EXPECT_FALSE(socket->closed);
}

#ifdef __linux__
// WebKit's processes are started from the program: none of them may inherit the hub's
// listening socket, the page's connection or the one to the target.
TEST_F(HubTest, NoSocketOfTheHubIsInheritedByChildren) {
    FakeTarget target(io_);
    auto socket = attached_page(target);
    ASSERT_TRUE(socket);
    const unsigned short hub_port = static_cast<unsigned short>(std::stoi(port_));
    const unsigned short target_port = target.acceptor.local_endpoint().port();
    int hubs = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.ss_family != AF_INET) continue;
        length = sizeof peer;
        const bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
        const auto port_of = [](const sockaddr_storage& address) { return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port); };
        // The hub's: what listens or was accepted on its port, and what connects to the target.
        const bool of_hub = port_of(local) == hub_port || (connected && port_of(peer) == target_port);
        if (!of_hub) continue;
        ++hubs;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd << " is inherited";
    }
    EXPECT_EQ(hubs, 3);  // the listener, the page's connection, the target's
}
#endif

// A message's wrapping for the page is held to the message limit (4 MiB here) whatever its bytes.
class WrapBoundHubTest : public HubTest {
    void adjust(HubOptions& options) override {
        options.max_message = std::size_t{4} << 20;
        options.max_queued = std::size_t{64} << 20;
    }
};

TEST_F(WrapBoundHubTest, EachClassOfBytesIsCarriedRefusedOrEndsTheSession) {
    FakeTarget target(io_);
    auto socket = attached_page(target);
    ASSERT_TRUE(socket);
    const auto event = [](const std::string& value) { return R"({"method":"X.y","params":{"v":")" + value + "\"}}"; };
    const std::size_t big = std::size_t{3} << 20;
    struct Row {
        std::string name;
        std::string message;
        bool carried;
    };
    const std::vector<Row> rows = {
        {"plain text near the limit", event(std::string(big, 'a')), true},
        {"UTF-8, DEL and escaped controls", event("é✓\x7f\\u0001\\n"), true},
        {"printed JSON's tab, line feed and carriage return", "{\n\t\"method\": \"X.y\",\r\n\t\"params\": {}\n}", true},
        {"raw U+0001 near the limit", event(std::string(big, '\x01')), false},
        {"one raw NUL", event(std::string("a\0b", 3)), false},
        {"one raw U+001F at the end", event("abc") + "\x1f", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        target.socket->send(row.message);
        // A small message after each: the page has it next when the row's was refused.
        target.socket->send(event("next"));
        ASSERT_TRUE(until([&] { return socket->received.size() >= (row.carried ? 2u : 1u); }));
        if (row.carried) {
            EXPECT_EQ(inner_message(socket->received.front()), row.message);
            socket->received.pop_front();
        }
        EXPECT_EQ(inner_message(socket->received.front()), event("next"));
        socket->received.pop_front();
        EXPECT_FALSE(socket->closed);
    }
    // Escaped quotes are valid JSON, and each is escaped again in the wrapping: 3 MiB of them
    // would go to the page as 6. The target's connection ends with the reason, which the owner
    // is told as when a target closes; the page keeps what it shows.
    std::string quotes;
    for (std::size_t k = 0; k < big / 2; ++k) quotes += "\\\"";
    target.socket->send(event(quotes));
    ASSERT_TRUE(until([&] { return target.socket->closed && !ends().empty(); }));
    EXPECT_EQ(target.socket->close_reason, "a message from the target is over the limit once wrapped for the page");
    EXPECT_EQ(ends()[0].first, TargetEnd::closed);
    EXPECT_EQ(ends()[0].second, target.socket->close_reason);
    EXPECT_TRUE(socket->received.empty());
    EXPECT_FALSE(socket->closed);
}

TEST_F(HubTest, StopReturnsSoonWithPeersThatDoNotAnswer) {
    FakeTarget target(io_);
    auto socket = attached_page(target);
    ASSERT_TRUE(socket);
    // Neither peer runs any more (this thread does not run the test's io_context): no close
    // handshake will be answered.
    hub_->stop();
    hub_->stop();  // a second stop, and the destructor's, are no-ops
}

#ifndef _WIN32
// A real node under --inspect-wait whose script starts a worker thread that waits for its
// debugger: the hub announces the worker, the page attaches to it and lets it run, the
// worker's start pause never reaches the page, and when the script ends the hub lets go so
// that node exits.
TEST_F(HubTest, RealNodeWithAWorkerRunsToItsEnd) {
    if (!test::NodeInspector::executable()) GTEST_SKIP() << "no node on PATH";
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("brimly-hub-test-" + port_);
    fs::create_directories(dir);
    // The worker lingers: what it logs reaches its debugger only while its thread lives.
    std::ofstream(dir / "worker.js") << "console.log('worker ran');\nsetTimeout(() => {}, 1000);\n";
    std::ofstream(dir / "main.js") << "const { Worker } = require('worker_threads');\n"
                                      "new Worker(require('path').join(__dirname, 'worker.js')).on('exit', () => {});\n";
    auto node = test::NodeInspector::start_with({"--inspect-wait=127.0.0.1:0", (dir / "main.js").string()});
    ASSERT_TRUE(node);
    hub_->attach_target(node->websocket_url().substr(5), false);
    auto socket = page();
    ASSERT_TRUE(socket);

    const auto find = [&](const std::function<bool(const std::string&)>& match) -> std::optional<std::string> {
        for (const auto& text : socket->received) {
            if (match(text)) return text;
        }
        return std::nullopt;
    };
    socket->send(R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})");
    socket->send(R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":"target-1","flatten":false}})");
    for (const auto* inner : {R"({"id":1,"method":"Runtime.enable"})", R"({"id":2,"method":"Debugger.enable"})",
                              R"({"id":3,"method":"Runtime.runIfWaitingForDebugger"})"}) {
        socket->send(R"({"id":3,"method":"Target.sendMessageToTarget","params":{"sessionId":"session-1","message":)" + json_string(inner) + "}}");
    }
    // The worker, announced as a target of its own.
    ASSERT_TRUE(until([&] {
        return find([](const std::string& t) { return method_of(t) == "Target.targetCreated" && t.find("worker.js") != std::string::npos; }).has_value();
    })) << node->process().stderr_text();
    socket->send(R"({"id":4,"method":"Target.attachToTarget","params":{"targetId":"target-1.worker-1","flatten":false}})");
    ASSERT_TRUE(until([&] { return find([](const std::string& t) { return t.find("\"session-2\"") != std::string::npos; }).has_value(); }));
    EXPECT_NE(find([](const std::string& t) { return method_of(t) == "Target.attachedToTarget" && t.find("\"waitingForDebugger\":true") != std::string::npos; }),
              std::nullopt);
    for (const auto* inner : {R"({"id":1,"method":"Runtime.enable"})", R"({"id":2,"method":"Debugger.enable"})",
                              R"({"id":3,"method":"Runtime.runIfWaitingForDebugger"})"}) {
        socket->send(R"({"id":5,"method":"Target.sendMessageToTarget","params":{"sessionId":"session-2","message":)" + json_string(inner) + "}}");
    }
    // The worker ran, in its own session; its start pause was not shown.
    ASSERT_TRUE(until([&] {
        return find([](const std::string& t) { return t.find("\"session-2\"") != std::string::npos && inner_message(t).find("worker ran") != std::string::npos; }).has_value();
    }));
    EXPECT_EQ(find([](const std::string& t) { return inner_message(t).find("Debugger.paused") != std::string::npos; }), std::nullopt);

    // The script ends: node waits for its debugger, the hub lets go, node exits.
    ASSERT_TRUE(until([&] { return !ends().empty(); })) << node->process().stderr_text();
    EXPECT_EQ(ends()[0].first, TargetEnd::finished);
    EXPECT_EQ(node->process().wait_for_exit(10s), 0);
    fs::remove_all(dir);
}
#endif

// ---- a command's processes registering with the hub

// One plain TCP connection of the test's: writes its bytes, collects what comes back, and notes
// when the hub closes its side.
class RawClient : public std::enable_shared_from_this<RawClient> {
public:
    RawClient(asio::io_context& io, std::uint16_t port) : socket_(io), port_(port) {}

    void start(std::string bytes) {
        bytes_ = std::move(bytes);
        auto self = shared_from_this();
        socket_.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), [self](error_code ec) {
            if (ec) {
                self->closed = true;
                return;
            }
            asio::async_write(self->socket_, asio::buffer(self->bytes_), [self](error_code, std::size_t) { self->read(); });
        });
    }
    // The status of the answer once its head is in; 0 before.
    [[nodiscard]] int status() const {
        if (received.find("\r\n\r\n") == std::string::npos || !received.starts_with("HTTP/1.1 ")) return 0;
        return std::stoi(received.substr(9, 3));
    }
    void close() {
        error_code ignored;
        socket_.close(ignored);
    }

    std::string received;
    bool closed = false;

private:
    void read() {
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(buffer_), [self](error_code ec, std::size_t n) {
            if (ec) {
                self->closed = true;
                return;
            }
            self->received.append(self->buffer_.data(), n);
            self->read();
        });
    }

    tcp::socket socket_;
    std::uint16_t port_;
    std::string bytes_;
    std::array<char, 4096> buffer_{};
};

std::string registration_body(int pid, const std::string& ws, const std::string& title = "app.js") {
    return R"({"pid":)" + std::to_string(pid) + R"(,"ppid":1,"title":)" + json_string(title) +
           R"(,"argv":["node","app.js"],"cwd":"/","ws":)" + json_string(ws) + "}";
}

class RegistrationHubTest : public HubTest {
protected:
    void adjust(HubOptions& options) override {
        options.registrations = true;
        options.on_processes_changed = [this](std::size_t registered) {
            std::lock_guard lock(mutex_);
            counts_.push_back(registered);
        };
    }

    void SetUp() override {
        HubTest::SetUp();
        const std::string address = hub_->registration_address();
        const std::string prefix = "127.0.0.1:" + port_ + "/register/";
        ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
        registration_path_ = address.substr(address.find('/'));
        // The run's own token, not the page's.
        ASSERT_EQ(registration_path_.size(), std::string("/register/").size() + 32);
        ASSERT_EQ(path_.find(registration_path_.substr(10)), std::string::npos);
    }

    std::string request(const std::string& body, const std::string& path = "", const std::string& extra_headers = "",
                        const std::string& method = "POST", const std::string& host = "") const {
        return method + " " + (path.empty() ? registration_path_ : path) + " HTTP/1.1\r\nHost: " +
               (host.empty() ? "127.0.0.1:" + port_ : host) + "\r\nContent-Type: application/json\r\n" + extra_headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    std::shared_ptr<RawClient> send_raw(std::string bytes) {
        auto client = std::make_shared<RawClient>(io_, static_cast<std::uint16_t>(std::stoi(port_)));
        client->start(std::move(bytes));
        return client;
    }

    // A registration the hub took: its answer's head is in and the connection stays.
    std::shared_ptr<RawClient> registered(int pid, const std::string& ws, const std::string& title = "app.js") {
        auto client = send_raw(request(registration_body(pid, ws, title)));
        EXPECT_TRUE(until([&] { return client->status() != 0 || client->closed; }));
        EXPECT_EQ(client->status(), 200) << client->received;
        return client;
    }

    std::vector<std::size_t> counts() {
        std::lock_guard lock(mutex_);
        return counts_;
    }

    std::string registration_path_;
    std::vector<std::size_t> counts_;
};

TEST_F(RegistrationHubTest, RefusesWhatIsNotTheCommandsOwnRegistrationOnTheRealPort) {
    const std::string good = registration_body(4242, "ws://127.0.0.1:9/a");
    const std::string wrong_token = "/register/" + std::string(32, '0');
    struct Row {
        std::string name;
        std::string bytes;
        int status;
    };
    const std::vector<Row> rows = {
        {"a wrong token", request(good, wrong_token), 404},
        {"the page's token", request(good, "/register" + path_), 404},
        {"a rebound name as Host", request(good, "", "", "POST", "localhost:" + port_), 403},
        {"an Origin, as a browser page sends", request(good, "", "Origin: http://evil.example\r\n"), 403},
        {"GET", request("", "", "", "GET"), 405},
        {"a body over 64 KiB", request(std::string(65537, ' ')), 413},
        {"chunked", "POST " + registration_path_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + port_ + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
        {"malformed", request("{\"pid\":"), 400},
        {"an inspector elsewhere", request(registration_body(4242, "ws://10.0.0.1:9229/a")), 400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto client = send_raw(row.bytes);
        ASSERT_TRUE(until([&] { return client->closed; })) << client->received;
        EXPECT_EQ(client->status(), row.status) << client->received;
    }
    // The one that passes is answered and held; a second for the same pid is refused, and the
    // first still holds.
    auto first = registered(4242, "ws://127.0.0.1:9/a");
    EXPECT_NE(first->received.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << first->received;
    auto second = send_raw(request(good));
    ASSERT_TRUE(until([&] { return second->closed; }));
    EXPECT_EQ(second->status(), 409);
    EXPECT_FALSE(first->closed);
    EXPECT_EQ(counts(), std::vector<std::size_t>{1});
    // No WebSocket opens at the registration path, not even for the page's own origin.
    const auto upgrade = connect_page(registration_path_, "127.0.0.1:" + port_);
    EXPECT_FALSE(upgrade.socket);
    EXPECT_EQ(upgrade.status, 403);
}

// Each registered process is a target of its own, named apart, carried to its own connection;
// the lifeline closing (the process gone) takes it out of the page and closes its connection.
TEST_F(RegistrationHubTest, EachRegisteredProcessIsATargetOfItsOwnUntilItsLifelineEnds) {
    FakeTarget parent(io_);
    FakeTarget child(io_);
    accept(parent);
    accept(child);
    auto socket = page();
    ASSERT_TRUE(socket);
    socket->send(R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})");
    ASSERT_TRUE(until([&] { return !socket->received.empty(); }));
    auto parent_line = registered(100, "ws://" + parent.address(), "parent.js");
    auto child_line = registered(101, "ws://" + child.address(), "child.js");
    ASSERT_TRUE(until([&] { return socket->received.size() >= 3; }));
    EXPECT_EQ(method_of(socket->received[1]), "Target.targetCreated");
    EXPECT_NE(socket->received[1].find(R"x("title":"parent.js (pid 100)","url":"parent.js (pid 100)")x"), std::string::npos)
        << socket->received[1];
    EXPECT_NE(socket->received[2].find(R"x("targetId":"target-2","type":"node","title":"child.js (pid 101)")x"), std::string::npos)
        << socket->received[2];

    socket->send(R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":"target-1","flatten":false}})");
    socket->send(R"({"id":3,"method":"Target.attachToTarget","params":{"targetId":"target-2","flatten":false}})");
    socket->send(R"({"id":4,"method":"Target.sendMessageToTarget","params":{"sessionId":"session-2","message":"{\"id\":1,\"method\":\"Runtime.enable\"}"}})");
    ASSERT_TRUE(until([&] { return parent.socket && child.socket && child.socket->received.size() >= 3; }));
    EXPECT_EQ(child.socket->received[2], R"({"id":1,"method":"Runtime.enable"})");
    EXPECT_EQ(parent.socket->received.size(), 2u);  // the hub's own two requests only
    child.socket->send(R"({"id":1,"result":{}})");
    ASSERT_TRUE(until([&] {
        return std::any_of(socket->received.begin(), socket->received.end(), [](const std::string& t) {
            return t.find(R"("sessionId":"session-2")") != std::string::npos && inner_message(t) == R"({"id":1,"result":{}})";
        });
    }));

    // The child's process ends: its lifeline closes, and it leaves the page; the parent stays.
    socket->received.clear();
    child_line->close();
    ASSERT_TRUE(until([&] { return child.socket->closed && socket->received.size() >= 2; }));
    EXPECT_EQ(method_of(socket->received[0]), "Target.detachedFromTarget");
    EXPECT_EQ(socket->received[1], R"({"method":"Target.targetDestroyed","params":{"targetId":"target-2"}})");
    EXPECT_FALSE(parent.socket->closed);
    EXPECT_FALSE(parent_line->closed);
    EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 2, 1}));
}

// The other way round: the hub's connection to a process ends, so the hub lets go of the
// process's lifeline too (the preload then frees it); and a stopping hub closes every lifeline.
TEST_F(RegistrationHubTest, AConnectionThatEndsOrAHubThatStopsClosesTheLifelines) {
    FakeTarget first(io_);
    accept(first);
    auto socket = page();
    ASSERT_TRUE(socket);
    socket->send(R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})");
    auto first_line = registered(200, "ws://" + first.address());
    auto second_line = registered(201, "ws://127.0.0.1:9/never-attached");
    socket->send(R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":"target-1","flatten":false}})");
    ASSERT_TRUE(until([&] { return first.socket && first.socket->received.size() >= 2; }));
    beast::get_lowest_layer(first.socket->ws()).close();
    ASSERT_TRUE(until([&] { return first_line->closed; }));
    EXPECT_FALSE(second_line->closed);

    hub_->stop();
    ASSERT_TRUE(until([&] { return second_line->closed; }));
}


#ifndef _WIN32
// The command's real preload in real node processes (Debian's node 20 and the newest): a parent
// that forks a child, whose worker thread starts. The test's page does what node_app.html does:
// it attaches each node target it is told of and lets it run. Every process is held until then,
// the preload's own worker is never shown, and the command runs to its end.
class CommandThroughTheHub : public RegistrationHubTest, public testing::WithParamInterface<std::string> {};

TEST_P(CommandThroughTheHub, EveryNodeProcessAndWorkerIsAttachedAndHeldUntilThePageRunsIt) {
    if (::access(GetParam().c_str(), X_OK) != 0) GTEST_SKIP() << GetParam() << " is not installed";
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("brimly-hub-command-" + port_);
    fs::create_directories(dir);
    std::ofstream(dir / "parent.js") << "console.log('parent ran');\n"
                                        "require('child_process').fork(require('path').join(__dirname, 'child.js'))"
                                        ".on('exit', (code) => { console.log('child exited ' + code); setTimeout(() => {}, 1000); });\n";
    std::ofstream(dir / "child.js") << "console.log('child ran');\n"
                                       "new (require('worker_threads').Worker)(require('path').join(__dirname, 'worker.js'));\n";
    // The worker lingers: what it logs reaches its debugger only while its thread lives.
    std::ofstream(dir / "worker.js") << "console.log('worker ran');\nsetTimeout(() => {}, 1000);\n";

    auto socket = page();
    ASSERT_TRUE(socket);
    socket->send(R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})");
    std::atomic<std::optional<int>> exit_code{std::nullopt};
    auto command = command::RunningCommand::start(std::vector<std::string>{GetParam(), (dir / "parent.js").string()},
                                                  hub_->registration_address(),
                                                  [&](command::ExitStatus status) { exit_code = status.code; });
    ASSERT_TRUE(command) << command.error().render();

    // The page's side, as node_app.html does it.
    std::vector<std::string> titles;
    std::vector<std::string> logged;
    std::size_t seen = 0;
    int next_id = 10;
    const auto page_step = [&] {
        for (; seen < socket->received.size(); ++seen) {
            const auto parsed = json::parse(socket->received[seen]);
            if (!parsed || parsed->member("params") == nullptr) continue;
            const json::Value& params = *parsed->member("params");
            const std::string method = method_of(socket->received[seen]);
            if (method == "Target.targetCreated") {
                const json::Value& info = *params.member("targetInfo");
                titles.push_back(*info.member("title")->as_string());
                socket->send("{\"id\":" + std::to_string(next_id++) + R"(,"method":"Target.attachToTarget","params":{"targetId":)" +
                             json_string(*info.member("targetId")->as_string()) + R"(,"flatten":false}})");
            } else if (method == "Target.attachedToTarget") {
                const std::string session = *params.member("sessionId")->as_string();
                for (const char* inner : {R"({"id":1,"method":"Runtime.enable"})", R"({"id":2,"method":"Runtime.runIfWaitingForDebugger"})"}) {
                    socket->send("{\"id\":" + std::to_string(next_id++) + R"(,"method":"Target.sendMessageToTarget","params":{"sessionId":)" +
                                 json_string(session) + R"(,"message":)" + json_string(inner) + "}}");
                }
            } else if (method == "Target.receivedMessageFromTarget") {
                const std::string inner = *params.member("message")->as_string();
                if (method_of(inner) != "Runtime.consoleAPICalled") continue;
                const auto event = json::parse(inner);
                const json::Value* value = (*event->member("params")->member("args")->as_array())[0].member("value");
                if (value != nullptr && value->as_string() != nullptr) logged.push_back(*value->as_string());
            }
        }
    };
    const auto has = [](const std::vector<std::string>& list, const std::string& text) {
        return std::find(list.begin(), list.end(), text) != list.end();
    };
    // Every line is logged under a debugger: nothing ran before the page let it.
    const std::vector<std::string> lines = {"parent ran", "child ran", "worker ran", "child exited 0"};
    EXPECT_TRUE(until([&] {
        page_step();
        return std::all_of(lines.begin(), lines.end(), [&](const std::string& line) { return has(logged, line); });
    })) << "titles: " << ::testing::PrintToString(titles) << " logged: " << ::testing::PrintToString(logged)
        << " registered: " << ::testing::PrintToString(counts()) << " page: " << ::testing::PrintToString(socket->received);
    ASSERT_TRUE(until([&] { return exit_code.load().has_value(); }));
    EXPECT_EQ(*exit_code.load(), 0);
    ASSERT_EQ(titles.size(), 3u) << ::testing::PrintToString(titles);
    EXPECT_EQ(titles[0].rfind("parent.js (pid ", 0), 0u) << titles[0];
    EXPECT_EQ(titles[1].rfind("child.js (pid ", 0), 0u) << titles[1];
    EXPECT_EQ(titles[2].rfind("[worker ", 0), 0u) << titles[2];
    // Both processes have left the page, and its registrations.
    ASSERT_TRUE(until([&] { return !counts().empty() && counts().back() == 0; }));
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Nodes, CommandThroughTheHub, testing::Values("/usr/bin/node", "/opt/brimly-node-network/bin/node"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.find("/opt/") == 0 ? std::string("newest_node") : std::string("debian_node");
                         });
#endif

}  // namespace
}  // namespace brimly::hub

// The protocol hub's cost in the traffic: 50 MB from a fake target to a page, as one message and
// as 500 chunks of 100 KB (a heap snapshot comes as chunks), and 50 MB from the page to the
// target, each directly (the page connected to the target) and through the hub; median of
// BRIMLY_BENCH_RUNS (default 5) with the hub's time over the direct time. Then one 255 MiB
// message of each class of bytes from the target through the hub (the page reads it in pieces
// and keeps none): seconds until the page has it, or the small message sent after it when the hub
// refused it, and the process's peak memory over its level before. Then a target that announces
// 10,000 workers at once: the time until the page has the 1,000 it is shown and node has been told
// to let the others run, and a page request's round trip right after. BRIMLY_BENCH_PART=classes
// or =workers runs that part only. Prints figures only.
//
//   build/release/bench/brimly_hub_relay_bench
#include "hub/protocol_hub.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "common/json_text.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using clock_type = std::chrono::steady_clock;

class Socket : public std::enable_shared_from_this<Socket> {
public:
    explicit Socket(websocket::stream<beast::tcp_stream> ws) : ws_(std::move(ws)) { ws_.read_message_max(std::size_t{1} << 30); }
    websocket::stream<beast::tcp_stream>& ws() { return ws_; }
    void start_reading() {
        auto self = shared_from_this();
        if (in_pieces) {
            ws_.async_read_some(asio::buffer(piece_), [self](error_code ec, std::size_t bytes) {
                if (ec) return;
                self->bytes += bytes;
                if (self->ws_.is_message_done()) ++self->messages;
                self->start_reading();
            });
            return;
        }
        ws_.async_read(buffer_, [self](error_code ec, std::size_t bytes) {
            if (ec) {
                self->closed = true;
                return;
            }
            ++self->messages;
            self->bytes += bytes;
            self->buffer_.clear();
            self->start_reading();
        });
    }
    void send(std::shared_ptr<const std::string> text) {
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) write();
    }
    std::size_t messages = 0;
    std::size_t bytes = 0;
    bool closed = false;
    // Read in 64 KiB pieces, none kept: what the reader holds does not count in the figures.
    bool in_pieces = false;

private:
    void write() {
        auto self = shared_from_this();
        ws_.text(true);
        ws_.async_write(asio::buffer(*queue_.front()), [self](error_code ec, std::size_t) {
            self->queue_.pop_front();
            if (!ec && !self->queue_.empty()) self->write();
        });
    }
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::array<char, 64 * 1024> piece_{};
    std::deque<std::shared_ptr<const std::string>> queue_;
};

asio::io_context io;

void until(const std::function<bool()>& done) {
    const auto deadline = clock_type::now() + std::chrono::seconds(120);
    while (!done()) {
        if (clock_type::now() > deadline) {
            std::fprintf(stderr, "timed out\n");
            std::exit(1);
        }
        io.restart();
        io.run_for(std::chrono::milliseconds(2));
    }
}

// A target that accepts one WebSocket at a time.
struct Target {
    Target() : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    std::string address() const { return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/t"; }
    void accept() {
        socket.reset();
        acceptor.async_accept([this](error_code ec, tcp::socket raw) {
            if (ec) return;
            auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(raw));
            ws->async_accept([this, ws](error_code accept_ec) {
                if (accept_ec) return;
                socket = std::make_shared<Socket>(std::move(*ws));
                socket->start_reading();
            });
        });
    }
    tcp::acceptor acceptor;
    std::shared_ptr<Socket> socket;
};

std::shared_ptr<Socket> connect(const std::string& port, const std::string& path) {
    auto socket = std::make_shared<Socket>(websocket::stream<beast::tcp_stream>(io));
    socket->ws().set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(http::field::origin, "devtools://localhost");
    }));
    // Asynchronously: the target on the other end runs on this thread too.
    bool open = false;
    beast::get_lowest_layer(socket->ws()).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))), [&](error_code ec) {
            if (ec) return;
            socket->ws().async_handshake("127.0.0.1:" + port, path, [&](error_code shake_ec) { open = !shake_ec; });
        });
    until([&] { return open; });
    socket->start_reading();
    return socket;
}

// The process's peak resident memory in MB since the last reset_peak(), from /proc.
double peak_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Pair {
    std::shared_ptr<Socket> page;
    Target* target;
};

// Seconds for `count` messages from one side until the other has them all.
double transfer(const std::shared_ptr<Socket>& from, const std::shared_ptr<Socket>& to, const std::vector<std::shared_ptr<const std::string>>& messages) {
    const std::size_t before = to->messages;
    const auto start = clock_type::now();
    for (const auto& message : messages) from->send(message);
    until([&] { return to->messages >= before + messages.size(); });
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// One 255 MiB message of each class from the target through the hub; the one that ends the
// session last.
void byte_classes(const std::shared_ptr<Socket>& target, const std::shared_ptr<Socket>& page) {
    constexpr std::size_t SIZE = 255u << 20;
    page->in_pieces = true;
    const auto event = [](std::string value) {
        std::string out = R"({"method":"X.y","params":{"v":")";
        out += value;
        out += "\"}}";
        return std::make_shared<const std::string>(std::move(out));
    };
    const auto repeat = [](std::string_view unit) {
        std::string out;
        out.reserve(SIZE);
        while (out.size() + unit.size() <= SIZE) out += unit;
        return out;
    };
    const auto next = event("next");
    struct Row {
        const char* name;
        std::string unit;
    };
    // The first row also grows the hub's read buffer, which the next rows find grown.
    const std::vector<Row> rows = {{"ASCII letters", "a"},
                                   {"ASCII letters, again", "a"},
                                   {"UTF-8 (é)", "\xc3\xa9"},
                                   {"raw U+0001", "\x01"},
                                   {"escaped quotes (\\\")", "\\\""}};
    std::printf("one 255 MiB message through the hub, by class of bytes\n");
    for (const Row& row : rows) {
        const auto message = event(repeat(row.unit));
        reset_peak();
        const double before = peak_mb();
        const std::size_t had = page->messages;
        const std::size_t had_bytes = page->bytes;
        const auto start = clock_type::now();
        target->send(message);
        target->send(next);
        until([&] { return page->messages >= had + 1 || target->closed; });
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        const bool carried = page->bytes - had_bytes >= SIZE;
        const char* outcome = target->closed ? "session ended" : carried ? "carried" : "refused";
        if (carried) until([&] { return page->messages >= had + 2; });
        std::printf("  %-24s %-14s %.3f s  peak +%.0f MB\n", row.name, outcome, seconds, peak_mb() - before);
    }
}

}  // namespace

// 10,000 workers announced at once, as a hostile or runaway target may.
void announced_workers(const std::shared_ptr<Socket>& target, const std::shared_ptr<Socket>& page) {
    constexpr int WORKERS = 10'000;
    constexpr int SHOWN = 1'000;
    std::vector<std::shared_ptr<const std::string>> announced;
    for (int k = 1; k <= WORKERS; ++k) {
        const std::string n = std::to_string(k);
        announced.push_back(std::make_shared<const std::string>(R"({"method":"NodeWorker.attachedToWorker","params":{"sessionId":"s)" + n +
                                                                R"(","workerInfo":{"workerId":")" + n + R"(","type":"worker","title":"[worker )" + n +
                                                                R"(]","url":""},"waitingForDebugger":true}})"));
    }
    const std::size_t page_before = page->messages;
    const std::size_t target_before = target->messages;
    const auto start = clock_type::now();
    for (const auto& message : announced) target->send(message);
    // Shown: one targetCreated each, and one Console line for the refusals; the others released
    // and detached, two messages each.
    until([&] { return page->messages >= page_before + SHOWN + 1 && target->messages >= target_before + 2 * (WORKERS - SHOWN); });
    const double attach = std::chrono::duration<double>(clock_type::now() - start).count();
    const double answer = transfer(page, page, {std::make_shared<const std::string>(R"({"id":99,"method":"Target.getTargets"})")});
    std::printf("  %d announced workers: %d shown and the rest let run in %.3f s; a request then answered in %.3f s\n", WORKERS, SHOWN, attach,
                answer);
}

int main() {
    const char* runs_text = std::getenv("BRIMLY_BENCH_RUNS");
    const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 5;
    constexpr std::size_t TOTAL = 50u << 20;

    std::string payload;
    while (payload.size() < TOTAL) payload += "{\"node\":" + std::to_string(payload.size()) + ",\"edges\":[1,2,3]},\n";
    payload.resize(TOTAL);
    const auto event = [](const std::string& chunk) {
        return std::make_shared<const std::string>(R"({"method":"HeapProfiler.addHeapSnapshotChunk","params":{"chunk":)" + brimly::json_string(chunk) + "}}");
    };
    const std::vector<std::shared_ptr<const std::string>> one = {event(payload)};
    std::vector<std::shared_ptr<const std::string>> chunks;
    for (std::size_t at = 0; at < TOTAL; at += 100 * 1024) chunks.push_back(event(payload.substr(at, 100 * 1024)));
    const std::string evaluate = R"({"id":9,"method":"Runtime.evaluate","params":{"expression":)" + brimly::json_string(payload) + "}}";
    const std::vector<std::shared_ptr<const std::string>> up_direct = {std::make_shared<const std::string>(evaluate)};
    const std::vector<std::shared_ptr<const std::string>> up_hub = {std::make_shared<const std::string>(
        R"({"id":4,"method":"Target.sendMessageToTarget","params":{"sessionId":"session-1","message":)" + brimly::json_string(evaluate) + "}}")};

    Target target;
    // Direct: the page on the target's own socket.
    target.accept();
    auto direct = connect(std::to_string(target.acceptor.local_endpoint().port()), "/t");
    until([&] { return target.socket != nullptr; });
    auto direct_target = target.socket;

    // Through the hub.
    auto hub = brimly::hub::ProtocolHub::start({});
    if (!hub) {
        std::fprintf(stderr, "%s\n", hub.error().render().c_str());
        return 1;
    }
    const std::string parameter = (*hub)->page_ws_parameter();
    const std::string port = parameter.substr(parameter.find(':') + 1, parameter.find('/') - parameter.find(':') - 1);
    target.accept();
    (*hub)->attach_target(target.address(), false);
    auto page = connect(port, parameter.substr(parameter.find('/')));
    page->send(std::make_shared<const std::string>(R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})"));
    page->send(std::make_shared<const std::string>(R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":"target-1","flatten":false}})"));
    until([&] { return target.socket != nullptr && target.socket != direct_target && target.socket->messages >= 2; });
    auto hub_target = target.socket;
    until([&] { return page->messages >= 4; });

    if (const char* part = std::getenv("BRIMLY_BENCH_PART"); part != nullptr && std::string(part) == "classes") {
        byte_classes(hub_target, page);
        (*hub)->stop();
        return 0;
    }
    if (const char* part = std::getenv("BRIMLY_BENCH_PART"); part != nullptr && std::string(part) == "workers") {
        announced_workers(hub_target, page);
        (*hub)->stop();
        return 0;
    }

    struct Figure {
        const char* what;
        std::vector<double> direct, hub;
    };
    std::vector<Figure> figures = {{"target to page, one 50 MB message", {}, {}},
                                   {"target to page, 500 messages of 100 KB", {}, {}},
                                   {"page to target, one 50 MB message", {}, {}}};
    for (int run = 0; run < runs; ++run) {
        figures[0].direct.push_back(transfer(direct_target, direct, one));
        figures[0].hub.push_back(transfer(hub_target, page, one));
        figures[1].direct.push_back(transfer(direct_target, direct, chunks));
        figures[1].hub.push_back(transfer(hub_target, page, chunks));
        figures[2].direct.push_back(transfer(direct, direct_target, up_direct));
        figures[2].hub.push_back(transfer(page, hub_target, up_hub));
    }
    std::printf("hub relay, median of %d runs (seconds)\n", runs);
    for (const auto& figure : figures) {
        const double d = median(figure.direct);
        const double h = median(figure.hub);
        std::printf("  %-42s direct %.3f  hub %.3f  ratio %.2f\n", figure.what, d, h, h / d);
    }
    byte_classes(hub_target, page);
    announced_workers(hub_target, page);
    (*hub)->stop();
    return 0;
}

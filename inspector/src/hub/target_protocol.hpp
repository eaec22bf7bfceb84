#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The protocol hub's decisions, without sockets: the frontend page speaks the Target domain to
// the hub as if it were a browser, and the hub gives it one target per debugged process (and one
// per worker thread of it) in non-flat sessions. Each input (a message from the page or from the
// target, a connection opened or closed, the owner's attach) returns the messages to send and
// what to do with the connection to the target.
//
// What the hub reads: the page's Target requests (outer envelope only: the `message` of
// Target.sendMessageToTarget goes to the target byte for byte), and of the target's messages the
// envelope, the NodeWorker and NodeRuntime events and the answers to the hub's own requests.
// Everything else is carried unread. One exception, in a worker's session only: the worker's
// first pause, when it is the "Break on start" that waitForDebuggerOnStart causes, is resumed by
// the hub and not shown (the page asked for no such pause; the hub's option, there so that kept
// breakpoints are set before the worker runs, caused it).
namespace brimly::hub {

// Why the debugged process is no longer debugged, for the owner.
enum class TargetEnd {
    // NodeRuntime.waitingForDisconnect: the script has ended and node waits for its debuggers;
    // the hub has let go of it.
    finished,
    // The connection to the target closed, or could not be opened.
    closed,
};

struct Step {
    enum class Upstream { keep, open, close };

    // Text messages for the page's WebSocket and, in order, for the target's.
    std::vector<std::string> to_frontend;
    std::vector<std::string> to_target;
    // open: connect to `address` (as discovery gives it: host:port/path, no scheme); close: end
    // the connection at once, without waiting for anything more from it.
    Upstream upstream = Upstream::keep;
    std::string address;
    bool secure = false;
    std::optional<TargetEnd> ended;
};

class TargetProtocol {
public:
    // The page's WebSocket: a new one (the previous one, if any, has been closed first), one
    // message, its end.
    Step frontend_connected();
    Step frontend_message(std::string_view text);
    Step frontend_closed();

    // The owner's word: the debugged process is this one now (a different one replaces the
    // current one, which the page sees detached and destroyed), or there is none.
    Step attach_target(std::string address, bool secure, std::string url);
    Step target_gone();

    // The connection to the target that the last Upstream::open asked for.
    Step target_opened();
    Step target_message(std::string_view text);
    Step target_closed();

    // Ids of the hub's own requests to a target: negative, where the frontend counts up from 1.
    static constexpr std::int64_t FIRST_HUB_ID = -1;

private:
    enum class Link { idle, opening, open, ended };

    struct Worker {
        std::string target_id;
        std::string node_session;  // NodeWorker's session id, upstream
        std::string title;
        std::string url;
        bool announced = false;
        std::optional<std::string> page_session;
        bool waiting = false;          // waiting for its debugger when it attached
        bool start_pause_pending = false;
        bool swallow_resumed = false;
    };

    struct Main {
        std::string target_id;
        std::string address;
        bool secure = false;
        std::string url;
        bool announced = false;
        std::optional<std::string> page_session;
        Link link = Link::idle;
        std::vector<std::string> queued;  // for the target while its connection opens
    };

    void announce_all(Step& step);
    void announce_worker(Step& step, Worker& worker);
    void retire_workers(Step& step);
    void retire_main(Step& step);
    void drop_link(Step& step);
    std::string next_session();
    std::int64_t next_hub_id() { return hub_id_--; }
    std::string node_worker_message(const Worker& worker, std::string_view message);

    void on_attach(Step& step, std::int64_t id, const std::string& target_id, bool flatten);
    void on_detach(Step& step, std::int64_t id, const std::string& session);
    void on_send(Step& step, std::int64_t id, const std::string& session, const std::string& message);
    void on_worker_attached(Step& step, std::string_view text);
    void on_worker_detached(Step& step, std::string_view text);
    void on_worker_message(Step& step, std::string_view text);

    bool frontend_ = false;
    bool discovering_ = false;
    std::optional<Main> main_;
    std::vector<Worker> workers_;
    std::uint64_t sessions_ = 0;
    std::uint64_t generation_ = 0;
    std::int64_t hub_id_ = FIRST_HUB_ID;
};

}  // namespace brimly::hub

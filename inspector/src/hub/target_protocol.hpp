#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The protocol hub's decisions, without sockets: the frontend page speaks the Target domain to
// the hub as if it were a browser, and the hub gives it one target per debugged process (and one
// per worker thread of each) in non-flat sessions. Each input (a message from the page or from a
// process, a connection opened or closed, the owner's word) returns the messages to send and
// what to do with each process's connection. The owner names each process by a key of its own;
// the one process of an address given on the command line is the key OWN_TARGET.
//
// What the hub reads: the page's Target requests (outer envelope only: the `message` of
// Target.sendMessageToTarget goes to the target byte for byte), and of the target's messages the
// envelope, the NodeWorker and NodeRuntime events and the answers to the hub's own requests.
// Everything else is carried unread. Two exceptions. A registered process's (not OWN_TARGET's)
// default execution context is renamed to its target's title, as the page names threads by it.
// And in a worker's session only: the worker's
// first pause, when it is the "Break on start" that waitForDebuggerOnStart causes, is resumed by
// the hub and not shown (the page asked for no such pause; the hub's option, there so that kept
// breakpoints are set before the worker runs, caused it).
namespace brimly::hub {

// Why a debugged process is no longer debugged, for the owner.
enum class TargetEnd {
    // NodeRuntime.waitingForDisconnect: the script has ended and node waits for its debuggers;
    // the hub has let go of it, once the page had the answers it asked for.
    finished,
    // The connection to the process closed, or could not be opened.
    closed,
};

using ProcessKey = std::uint64_t;

// The process that attach_target names.
inline constexpr ProcessKey OWN_TARGET = 0;

// What to do with one process's connection.
struct UpstreamStep {
    enum class Action { keep, open, close };

    ProcessKey key = OWN_TARGET;
    // open: connect to `address` (as discovery gives it: host:port/path, no scheme); close: end
    // the current connection at once, without waiting for anything more from it. A close comes
    // before the messages, an open after them.
    Action action = Action::keep;
    std::string address;
    bool secure = false;
    // Text messages for the process's WebSocket, in order.
    std::vector<std::string> messages;
    std::optional<TargetEnd> ended;
    // Call timer_expired for this process after this long; replaces the process's earlier timer.
    // A close cancels it.
    std::optional<std::chrono::milliseconds> timer;
};

struct Step {
    // Text messages for the page's WebSocket, in order.
    std::vector<std::string> to_frontend;
    // One entry per process concerned, in the order they were first concerned.
    std::vector<UpstreamStep> upstreams;

    // The entry of this process, added when there is none yet.
    UpstreamStep& upstream(ProcessKey key);
    // The entry of this process, or null.
    [[nodiscard]] const UpstreamStep* find(ProcessKey key) const;
};

// A process as the page is to see it.
struct ProcessInfo {
    std::string address;  // the WebSocket address, as discovery gives it
    bool secure = false;
    std::string title;    // the target's title; the address when empty
    std::string url;      // the target's url; the address when empty
};

class TargetProtocol {
public:
    // The page's WebSocket: a new one (the previous one, if any, has been closed first), one
    // message, its end.
    Step frontend_connected();
    Step frontend_message(std::string_view text);
    Step frontend_closed();

    // The owner's word: the process of this key is this one now. A different one replaces the
    // current one of the key, which the page sees detached and destroyed; the same one again
    // changes nothing unless it had ended. Or: the process of this key is gone.
    Step add_process(ProcessKey key, ProcessInfo process);
    Step remove_process(ProcessKey key);

    // The one process of an address given on the command line, as add_process and
    // remove_process of OWN_TARGET; its title is its address.
    Step attach_target(std::string address, bool secure, std::string url);
    Step target_gone();

    // The connection to a process that the last Action::open for it asked for.
    Step target_opened(ProcessKey key = OWN_TARGET);
    Step target_message(std::string_view text) { return target_message(OWN_TARGET, text); }
    Step target_message(ProcessKey key, std::string_view text);
    Step target_closed(ProcessKey key = OWN_TARGET);
    // The timer the last UpstreamStep::timer for this process asked for has run out.
    Step timer_expired(ProcessKey key = OWN_TARGET);

    // After NodeRuntime.waitingForDisconnect the hub holds on while the page still asks (a
    // crash's console line is fetched after the crash: its exception's details): it lets go once
    // every request the page sent the process is answered and nothing has passed for LET_GO_QUIET,
    // and after LET_GO_DEADLINE whatever the page does.
    static constexpr std::chrono::milliseconds LET_GO_QUIET{150};
    static constexpr std::chrono::milliseconds LET_GO_DEADLINE{1000};

    // Ids of the hub's own requests to a target: negative, where the frontend counts up from 1.
    static constexpr std::int64_t FIRST_HUB_ID = -1;

    // The name (after the thread's "[worker N] ") of the worker the command's preload starts in
    // each process: it is never shown and runs on untouched.
    static constexpr std::string_view PRELOAD_WORKER = "brimly-preload";

    // Bounds on what one process announces: workers the page sees, the bytes of a worker's ids
    // (node's session id, its worker id) and of a title or url, which are cut beyond that.
    static constexpr std::size_t MAX_WORKERS = 1000;
    static constexpr std::size_t MAX_ID_BYTES = 1024;
    static constexpr std::size_t MAX_NAME_BYTES = 4096;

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

    struct Process {
        ProcessKey key = OWN_TARGET;
        std::string target_id;
        ProcessInfo info;
        bool announced = false;
        std::optional<std::string> page_session;
        Link link = Link::idle;
        std::vector<std::string> queued;  // for the process while its connection opens
        std::vector<Worker> workers;
        // The page's requests not yet answered: the worker's NodeWorker session ("" for the main
        // thread) and the request's id.
        std::set<std::pair<std::string, std::int64_t>> in_flight;
        // Between waitingForDisconnect and the let-go.
        bool finishing = false;
        bool stirred = false;  // a message passed since the timer was set
        int quiet_looks = 0;
        bool told_refusal = false;  // the page has been told that a worker was refused
    };

    struct Found {
        Process* process = nullptr;
        Worker* worker = nullptr;  // null: the process's own main thread
    };

    Process* process_of(ProcessKey key);
    Found by_target_id(std::string_view target_id);
    Found by_page_session(std::string_view session);
    void announce_all(Step& step);
    void announce(Step& step, Process& process);
    void announce_worker(Step& step, Worker& worker);
    void retire_workers(Step& step, Process& process);
    void retire(Step& step, ProcessKey key);
    void drop_link(Step& step, Process& process);
    void let_go(Step& step, Process& process);
    void sent_to(Process& process, const std::string& node_session, std::string_view message);
    void answered(Process& process, const std::string& node_session, std::optional<std::int64_t> id);
    std::string next_session();
    std::int64_t next_hub_id() { return hub_id_--; }
    std::string node_worker_message(std::string_view node_session, std::string_view message);

    void on_attach(Step& step, std::int64_t id, const std::string& target_id, bool flatten);
    void on_detach(Step& step, std::int64_t id, const std::string& session);
    void on_send(Step& step, std::int64_t id, const std::string& session, const std::string& message);
    void answer_ended(Step& step, std::int64_t id, std::string_view session, std::string_view target_id, std::string_view message);
    void on_worker_attached(Step& step, Process& process, std::string_view text);
    void on_worker_detached(Step& step, Process& process, std::string_view text);
    void let_worker_run(Step& step, const Process& process, const std::string& node_session, bool waiting);
    void refuse_worker(Step& step, Process& process, const std::string& node_session, bool waiting, const std::string& why);
    void on_worker_message(Step& step, Process& process, std::string_view text);

    bool frontend_ = false;
    bool discovering_ = false;
    std::vector<Process> processes_;  // in the order they came
    std::uint64_t sessions_ = 0;
    std::uint64_t generation_ = 0;
    std::int64_t hub_id_ = FIRST_HUB_ID;
};

}  // namespace brimly::hub

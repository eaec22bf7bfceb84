/*
 * A state machine that speaks the Target domain to the frontend page and decides what goes to each
 * debugged process, doing no I/O of its own. Each entry point (the frontend_ calls,
 * add/remove_process, target_opened/closed/message, timer_expired) returns a Step: JSON texts for
 * the page and, for each process key, an UpstreamStep with messages, an open or close action, a
 * timer or an end report, which the caller carries out. Processes live in processes_ with their
 * node workers. The page reaches every target through a non-flat "session-N", and worker traffic
 * is wrapped in NodeWorker.sendMessageToWorker on its process's own connection. A process's link
 * goes from idle to opening to open and finally to ended; target answers with a negative id are
 * taken as answers to the hub's own requests and are dropped.
 */
#include "hub/target_protocol.hpp"

#include <algorithm>
#include <cmath>

#include "common/json_text.hpp"
#include "common/json_reader.hpp"
#include "hub/envelope.hpp"

namespace brimly::hub {

namespace {

// JSON-RPC's codes, as the inspector backends answer them.
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int SERVER_ERROR = -32000;

// Builds a JSON-RPC error by concatenation, and only the message is escaped: (7, -32601, "x")
// gives {"id":7,"error":{"code":-32601,"message":"x"}}.
std::string error_answer(std::int64_t id, int code, std::string_view message) {
    std::string out = "{\"id\":" + std::to_string(id) + ",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":";
    append_json_string(out, message);
    out += "}}";
    return out;
}

// result must already be JSON text, because it is pasted in unescaped.
std::string result_answer(std::int64_t id, std::string_view result = "{}") {
    return "{\"id\":" + std::to_string(id) + ",\"result\":" + std::string(result) + "}";
}

// Every target is typed "node". Title and url are escaped, so whatever bytes a target sends in its
// worker info are carried only as string content.
std::string target_info(std::string_view target_id, std::string_view title, std::string_view url, bool attached) {
    std::string out = "{\"targetId\":";
    append_json_string(out, target_id);
    out += ",\"type\":\"node\",\"title\":";
    append_json_string(out, title);
    out += ",\"url\":";
    append_json_string(out, url);
    out += ",\"attached\":";
    out += attached ? "true" : "false";
    out += ",\"canAccessOpener\":false}";
    return out;
}

std::string target_created(const std::string& info) {
    return "{\"method\":\"Target.targetCreated\",\"params\":{\"targetInfo\":" + info + "}}";
}

std::string attached_to_target(std::string_view session, const std::string& info, bool waiting) {
    std::string out = "{\"method\":\"Target.attachedToTarget\",\"params\":{\"sessionId\":";
    append_json_string(out, session);
    out += ",\"targetInfo\":" + info + ",\"waitingForDebugger\":";
    out += waiting ? "true" : "false";
    out += "}}";
    return out;
}

std::string detached_from_target(std::string_view session, std::string_view target_id) {
    std::string out = "{\"method\":\"Target.detachedFromTarget\",\"params\":{\"sessionId\":";
    append_json_string(out, session);
    out += ",\"targetId\":";
    append_json_string(out, target_id);
    out += "}}";
    return out;
}

std::string target_destroyed(std::string_view target_id) {
    std::string out = "{\"method\":\"Target.targetDestroyed\",\"params\":{\"targetId\":";
    append_json_string(out, target_id);
    out += "}}";
    return out;
}

// The target's whole message goes in as an escaped JSON string, not as an object, because sessions
// are non-flat. The reserve leaves room for escapes up to an eighth of the message plus the
// wrapper, ahead of the assignment that fills it.
std::string received_from_target(std::string_view session, std::string_view target_id, std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 8 + 128);
    out = "{\"method\":\"Target.receivedMessageFromTarget\",\"params\":{\"sessionId\":";
    append_json_string(out, session);
    out += ",\"message\":";
    append_json_string(out, message);
    out += ",\"targetId\":";
    append_json_string(out, target_id);
    out += "}}";
    return out;
}

// method and params are pasted in without escaping, so callers pass only fixed method names and
// ready-made JSON params.
std::string hub_request(std::int64_t id, std::string_view method, std::string_view params) {
    return "{\"id\":" + std::to_string(id) + ",\"method\":\"" + std::string(method) + "\",\"params\":" +
           std::string(params) + "}";
}

// Accepts only a whole number within ±9007199254740991: 5 or 5.0 gives 5, while 5.5, "5", true or
// a missing id give none.
std::optional<std::int64_t> integer_id(const json::Value* value) {
    if (value == nullptr) return std::nullopt;
    const double* number = std::get_if<double>(&value->data);
    if (number == nullptr || std::trunc(*number) != *number || std::fabs(*number) > 9007199254740991.0) return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

const std::string* string_member(const json::Value* object, std::string_view name) {
    if (object == nullptr) return nullptr;
    const json::Value* value = object->member(name);
    return value == nullptr ? nullptr : value->as_string();
}

// Only a JSON true counts; false, the string "true", a missing member or a null object all give
// false.
bool true_member(const json::Value* object, std::string_view name) {
    if (object == nullptr) return false;
    const json::Value* value = object->member(name);
    const bool* flag = value == nullptr ? nullptr : std::get_if<bool>(&value->data);
    return flag != nullptr && *flag;
}

// The params object of a message that must be one, or null.
const json::Value* params_of(const json::Value& message) {
    const json::Value* params = message.member("params");
    return params != nullptr && params->as_object() != nullptr ? params : nullptr;
}

}  // namespace

// Returns the existing entry for this key or appends a new one, so several changes to one process
// within a Step merge into a single UpstreamStep.
UpstreamStep& Step::upstream(ProcessKey key) {
    for (UpstreamStep& entry : upstreams) {
        if (entry.key == key) return entry;
    }
    UpstreamStep& entry = upstreams.emplace_back();
    entry.key = key;
    return entry;
}

const UpstreamStep* Step::find(ProcessKey key) const {
    for (const UpstreamStep& entry : upstreams) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

namespace {

// A title or url kept to MAX_NAME_BYTES, cut where a UTF-8 sequence begins.
std::string cut_name(const std::string& name) {
    // A name that fits within MAX_NAME_BYTES is returned whole.
    if (name.size() <= TargetProtocol::MAX_NAME_BYTES) return name;
    // Starts at the first byte past the limit and steps back over continuation bytes (10xxxxxx). A
    // three-byte character that begins at limit-1 is therefore dropped whole, and the cut falls at
    // limit-1.
    std::size_t end = TargetProtocol::MAX_NAME_BYTES;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// A registered process's default context under its target's title in place of node's own name
// for it ("node[1234]", or node's whole path before the pid): the Threads pane and the Console's
// context list name a thread by it, and ten processes of one node read alike there. Only the
// name's own bytes change; none when the message is not that event.
std::optional<std::string> with_context_name(std::string_view text, std::string_view title) {
    // Parses only to confirm that this is a default context's creation and to read the name. The
    // output is made by splicing the original text, so every other byte stays as node wrote it.
    const auto parsed = json::parse(text);
    const json::Value* params = parsed ? parsed->member("params") : nullptr;
    const json::Value* context = params == nullptr ? nullptr : params->member("context");
    const json::Value* aux = context == nullptr ? nullptr : context->member("auxData");
    const std::string* name = string_member(context, "name");
    if (name == nullptr || !true_member(aux, "isDefault")) return std::nullopt;
    // Looks for the name as json_string writes it. If node wrote it differently (for example with
    // a space after the colon), or the same text occurs twice, the message is left unchanged
    // rather than editing the wrong place.
    const std::string written = "\"name\":" + json_string(*name);
    const std::size_t at = text.find(written);
    if (at == std::string_view::npos || text.find(written, at + 1) != std::string_view::npos) return std::nullopt;
    std::string out(text.substr(0, at));
    out += "\"name\":" + json_string(title);
    out += text.substr(at + written.size());
    return out;
}

// The preload's worker is titled "[worker N] brimly-preload" by node.
bool is_preload_worker(std::string_view title) {
    // With P standing for PRELOAD_WORKER, "[worker 3] P" matches, but "[worker 3]P" and "x P" do
    // not; the size test keeps the index before the name in range.
    const std::string_view name = TargetProtocol::PRELOAD_WORKER;
    if (title == name) return true;
    return title.size() > name.size() + 1 && title.ends_with(name) && title[title.size() - name.size() - 1] == ' ' &&
           title.starts_with("[worker ");
}

}  // namespace

// The counter is only incremented here, so the first session is "session-1".
std::string TargetProtocol::next_session() { return "session-" + std::to_string(++sessions_); }

// Null when no process has the key. The pointer points into processes_, so it must not be held
// across an add or a retire.
TargetProtocol::Process* TargetProtocol::process_of(ProcessKey key) {
    const auto found = std::find_if(processes_.begin(), processes_.end(), [&](const Process& p) { return p.key == key; });
    return found == processes_.end() ? nullptr : &*found;
}

// Ended processes are skipped, so the page cannot attach to one, though its existing sessions
// still resolve through by_page_session.
TargetProtocol::Found TargetProtocol::by_target_id(std::string_view target_id) {
    for (Process& process : processes_) {
        if (process.link == Link::ended) continue;
        if (process.target_id == target_id) return {&process, nullptr};
        for (Worker& worker : process.workers) {
            if (worker.target_id == target_id) return {&process, &worker};
        }
    }
    return {};
}

// Unlike by_target_id, this also finds ended processes, which is what lets answer_ended reply in
// their sessions.
TargetProtocol::Found TargetProtocol::by_page_session(std::string_view session) {
    for (Process& process : processes_) {
        if (process.page_session == session) return {&process, nullptr};
        for (Worker& worker : process.workers) {
            if (worker.page_session == session) return {&process, &worker};
        }
    }
    return {};
}

// Discovery starts off for each new page: it sees no targetCreated until it sends
// Target.setDiscoverTargets with true.
Step TargetProtocol::frontend_connected() {
    frontend_ = true;
    discovering_ = false;
    return {};
}

Step TargetProtocol::frontend_closed() {
    Step step;
    // Nobody is left to see the processes: their connections go (node resumes a paused script,
    // as when a DevTools window closes), and a page that comes back attaches afresh.
    for (Process& process : processes_) {
        // Only an opening or open link has a connection to close.
        if (process.link == Link::opening || process.link == Link::open) {
            UpstreamStep& upstream = step.upstream(process.key);
            upstream.action = UpstreamStep::Action::close;
            // A script that had ended is over for the owner now; the next page is not told of it.
            if (process.finishing) upstream.ended = TargetEnd::finished;
            // A finished process becomes ended and stays in processes_ under its key, while
            // getTargets and attach skip it for the next page; any other process goes back to idle
            // and is reopened by the next attach.
            process.link = process.finishing ? Link::ended : Link::idle;
            process.finishing = false;
        }
        process.in_flight.clear();
        process.queued.clear();
        // Clearing announced means a returning page that turns discovery on gets targetCreated for
        // every live process again.
        process.announced = false;
        process.page_session.reset();
        process.workers.clear();
    }
    frontend_ = false;
    discovering_ = false;
    return step;
}

void TargetProtocol::announce_worker(Step& step, Worker& worker) {
    // A worker is announced at most once, and only while a page is connected and discovering.
    if (!frontend_ || !discovering_ || worker.announced) return;
    worker.announced = true;
    step.to_frontend.push_back(target_created(target_info(worker.target_id, worker.title, worker.url, false)));
}

void TargetProtocol::announce(Step& step, Process& process) {
    // Ended processes are never announced; the workers of an already announced process are still
    // announced when they are new.
    if (!frontend_ || !discovering_ || process.link == Link::ended) return;
    if (!process.announced) {
        process.announced = true;
        step.to_frontend.push_back(target_created(target_info(process.target_id, process.info.title, process.info.url, false)));
    }
    for (Worker& worker : process.workers) announce_worker(step, worker);
}

void TargetProtocol::announce_all(Step& step) {
    for (Process& process : processes_) announce(step, process);
}

void TargetProtocol::retire_workers(Step& step, Process& process) {
    for (const Worker& worker : process.workers) {
        // Without a page nothing is sent to it, but the workers are dropped either way.
        if (frontend_ && worker.page_session) step.to_frontend.push_back(detached_from_target(*worker.page_session, worker.target_id));
        if (frontend_ && worker.announced) step.to_frontend.push_back(target_destroyed(worker.target_id));
    }
    process.workers.clear();
}

// Workers are detached and destroyed before their process, so the page never sees a worker outlive
// its target. The close is recorded under the key before the entry is erased.
void TargetProtocol::retire(Step& step, ProcessKey key) {
    Process* process = process_of(key);
    if (process == nullptr) return;
    retire_workers(step, *process);
    if (frontend_ && process->page_session) step.to_frontend.push_back(detached_from_target(*process->page_session, process->target_id));
    if (frontend_ && process->announced) step.to_frontend.push_back(target_destroyed(process->target_id));
    drop_link(step, *process);
    // The index is computed from the pointer; process must not be used after this line.
    processes_.erase(processes_.begin() + (process - processes_.data()));
}

void TargetProtocol::drop_link(Step& step, Process& process) {
    // queued and in_flight go with the link, since nothing sent on it can be answered any more.
    if (process.link == Link::opening || process.link == Link::open) step.upstream(process.key).action = UpstreamStep::Action::close;
    process.queued.clear();
    process.in_flight.clear();
    process.finishing = false;
}

// Node waits for every debugger to go before it exits: going is what lets it end. The page
// keeps its final state.
void TargetProtocol::let_go(Step& step, Process& process) {
    // drop_link closes only an opening or open link; marking the link ended and reporting finished
    // tells the owner that node may now exit.
    drop_link(step, process);
    process.link = Link::ended;
    step.upstream(process.key).ended = TargetEnd::finished;
}

// stirred marks activity for the let-go timer. A request with an id stays in in_flight under (node
// session, id) until answered removes it; the session is empty for the process's own requests.
void TargetProtocol::sent_to(Process& process, const std::string& node_session, std::string_view message) {
    process.stirred = true;
    if (const auto envelope = scan_envelope(message); envelope && envelope->id) process.in_flight.emplace(node_session, *envelope->id);
}

// An event carries no id, so it only counts as activity.
void TargetProtocol::answered(Process& process, const std::string& node_session, std::optional<std::int64_t> id) {
    process.stirred = true;
    if (id) process.in_flight.erase({node_session, *id});
}

Step TargetProtocol::add_process(ProcessKey key, ProcessInfo info) {
    Step step;
    // The same live address with the same secure flag changes nothing. An ended process at that
    // address is retired and replaced by a fresh entry with a new target id.
    if (const Process* current = process_of(key);
        current != nullptr && current->link != Link::ended && current->info.address == info.address && current->info.secure == info.secure) {
        return step;
    }
    retire(step, key);
    Process process;
    process.key = key;
    // generation_ only grows, so a replacement never shares its predecessor's id: target-1, then
    // target-2.
    process.target_id = "target-" + std::to_string(++generation_);
    // Title and url fall back to the address, so the page never shows an empty name.
    if (info.title.empty()) info.title = info.address;
    if (info.url.empty()) info.url = info.address;
    process.info = std::move(info);
    processes_.push_back(std::move(process));
    announce(step, processes_.back());
    return step;
}

Step TargetProtocol::remove_process(ProcessKey key) {
    Step step;
    retire(step, key);
    return step;
}

Step TargetProtocol::attach_target(std::string address, bool secure, std::string url) {
    // The hub's own target uses the fixed key OWN_TARGET, and its empty title becomes the address.
    return add_process(OWN_TARGET, ProcessInfo{std::move(address), secure, {}, std::move(url)});
}

Step TargetProtocol::target_gone() { return remove_process(OWN_TARGET); }

Step TargetProtocol::frontend_message(std::string_view text) {
    Step step;
    // Nothing is answered while no page is connected, including a message that arrives after
    // frontend_closed.
    if (!frontend_) return step;
    auto parsed = json::parse(text);
    // Without an id there is nobody to answer: dropped, as a browser drops it.
    if (!parsed || parsed->as_object() == nullptr) return step;
    // A non-integer id such as 1.5 or "1" drops the message, just as a missing id does.
    const auto id = integer_id(parsed->member("id"));
    if (!id) return step;
    const std::string* method = string_member(&*parsed, "method");
    if (method == nullptr) {
        step.to_frontend.push_back(error_answer(*id, INVALID_REQUEST, "Message must have string 'method' property"));
        return step;
    }
    const json::Value* params = params_of(*parsed);

    // discover must be a JSON boolean, so "true" as a string gets Invalid parameters. The reply
    // goes out before any targetCreated, and turning discovery off withdraws nothing already
    // announced.
    if (*method == "Target.setDiscoverTargets") {
        const json::Value* discover = params == nullptr ? nullptr : params->member("discover");
        if (discover == nullptr || !std::holds_alternative<bool>(discover->data)) {
            step.to_frontend.push_back(error_answer(*id, INVALID_PARAMS, "Invalid parameters"));
            return step;
        }
        step.to_frontend.push_back(result_answer(*id));
        discovering_ = std::get<bool>(discover->data);
        announce_all(step);
        return step;
    }
    if (*method == "Target.getTargets") {
        std::string infos = "{\"targetInfos\":[";
        bool first = true;
        // Joins the infos with commas. Ended processes and their workers are left out, and
        // attached says whether the page holds a session with that target.
        const auto add = [&](std::string_view target_id, std::string_view title, std::string_view url, bool attached) {
            if (!first) infos += ",";
            first = false;
            infos += target_info(target_id, title, url, attached);
        };
        for (const Process& process : processes_) {
            if (process.link == Link::ended) continue;
            add(process.target_id, process.info.title, process.info.url, process.page_session.has_value());
            for (const Worker& worker : process.workers) add(worker.target_id, worker.title, worker.url, worker.page_session.has_value());
        }
        infos += "]}";
        step.to_frontend.push_back(result_answer(*id, infos));
        return step;
    }
    if (*method == "Target.attachToTarget") {
        const std::string* target_id = string_member(params, "targetId");
        if (target_id == nullptr) {
            step.to_frontend.push_back(error_answer(*id, INVALID_PARAMS, "Invalid parameters"));
            return step;
        }
        // Only a JSON true for flatten counts; any other value asks for a non-flat session.
        on_attach(step, *id, *target_id, true_member(params, "flatten"));
        return step;
    }
    if (*method == "Target.detachFromTarget") {
        const std::string* session = string_member(params, "sessionId");
        if (session == nullptr) {
            step.to_frontend.push_back(error_answer(*id, INVALID_PARAMS, "Invalid parameters"));
            return step;
        }
        on_detach(step, *id, *session);
        return step;
    }
    if (*method == "Target.sendMessageToTarget") {
        const std::string* session = string_member(params, "sessionId");
        const std::string* message = string_member(params, "message");
        if (session == nullptr || message == nullptr) {
            step.to_frontend.push_back(error_answer(*id, INVALID_PARAMS, "Invalid parameters"));
            return step;
        }
        on_send(step, *id, *session, *message);
        return step;
    }
    step.to_frontend.push_back(error_answer(*id, METHOD_NOT_FOUND, "'" + *method + "' wasn't found"));
    return step;
}

// Flat sessions are refused, because the hub carries every message inside sendMessageToTarget and
// receivedMessageFromTarget.
void TargetProtocol::on_attach(Step& step, std::int64_t id, const std::string& target_id, bool flatten) {
    if (flatten) {
        step.to_frontend.push_back(error_answer(id, INVALID_PARAMS, "Only non-flat sessions are supported"));
        return;
    }
    const Found found = by_target_id(target_id);
    if (found.process == nullptr) {
        step.to_frontend.push_back(error_answer(id, INVALID_PARAMS, "No target with given id found"));
        return;
    }
    Process& process = *found.process;
    if (found.worker == nullptr) {
        // One page session per target: a second attach gets -32000 until the first is detached.
        if (process.page_session) {
            step.to_frontend.push_back(error_answer(id, SERVER_ERROR, "Target is already attached"));
            return;
        }
        process.page_session = next_session();
        // attachedToTarget goes out before the command's result, with waitingForDebugger false for
        // a process. A connection is opened only from idle; an opening or open link is reused.
        step.to_frontend.push_back(
            attached_to_target(*process.page_session, target_info(process.target_id, process.info.title, process.info.url, true), false));
        step.to_frontend.push_back(result_answer(id, "{\"sessionId\":" + json_string(*process.page_session) + "}"));
        if (process.link == Link::idle) {
            process.link = Link::opening;
            UpstreamStep& upstream = step.upstream(process.key);
            upstream.action = UpstreamStep::Action::open;
            upstream.address = process.info.address;
            upstream.secure = process.info.secure;
        }
        return;
    }
    Worker& worker = *found.worker;
    if (worker.page_session) {
        step.to_frontend.push_back(error_answer(id, SERVER_ERROR, "Target is already attached"));
        return;
    }
    worker.page_session = next_session();
    // A worker held at start is shown as waiting, and start_pause_pending lets on_worker_message
    // catch the pause that follows.
    worker.start_pause_pending = worker.waiting;
    step.to_frontend.push_back(attached_to_target(*worker.page_session, target_info(worker.target_id, worker.title, worker.url, true), worker.waiting));
    step.to_frontend.push_back(result_answer(id, "{\"sessionId\":" + json_string(*worker.page_session) + "}"));
}

void TargetProtocol::on_detach(Step& step, std::int64_t id, const std::string& session) {
    const Found found = by_page_session(session);
    if (found.process == nullptr) {
        step.to_frontend.push_back(error_answer(id, INVALID_PARAMS, "No session with given id"));
        return;
    }
    Process& process = *found.process;
    if (found.worker == nullptr) {
        // Detaching a process first detaches and destroys its workers, then answers, then tells
        // the page the session is gone.
        retire_workers(step, process);
        step.to_frontend.push_back(result_answer(id));
        step.to_frontend.push_back(detached_from_target(session, process.target_id));
        process.page_session.reset();
        // A finishing process is let go so node can exit. A live one is disconnected and goes back
        // to idle, so a later attach opens a new connection. An ended link is left as it is.
        if (process.finishing) {
            let_go(step, process);
        } else if (process.link != Link::ended) {
            drop_link(step, process);
            process.link = Link::idle;
        }
        return;
    }
    const Worker& worker = *found.worker;
    // Node gives a worker to a debugger once: detached, it runs on without one and is gone
    // from the page.
    if (process.link == Link::open) {
        // Sent only on an open link. The worker leaves the page either way, and its in-flight
        // requests are forgotten so they no longer hold off the let-go timer.
        step.upstream(process.key).messages.push_back(
            hub_request(next_hub_id(), "NodeWorker.detach", "{\"sessionId\":" + json_string(worker.node_session) + "}"));
    }
    step.to_frontend.push_back(result_answer(id));
    step.to_frontend.push_back(detached_from_target(session, worker.target_id));
    if (worker.announced) step.to_frontend.push_back(target_destroyed(worker.target_id));
    std::erase_if(process.in_flight, [&](const auto& request) { return request.first == worker.node_session; });
    // found.worker points into process.workers, so its offset gives the element to erase; worker
    // must not be used after this line.
    process.workers.erase(process.workers.begin() + (found.worker - process.workers.data()));
}

std::string TargetProtocol::node_worker_message(std::string_view node_session, std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 8 + 128);
    // Wraps a page message for a worker as a hub request on the process's connection, with the
    // message escaped into params.
    out = "{\"id\":" + std::to_string(next_hub_id()) + ",\"method\":\"NodeWorker.sendMessageToWorker\",\"params\":{\"sessionId\":";
    append_json_string(out, node_session);
    out += ",\"message\":";
    append_json_string(out, message);
    out += "}}";
    return out;
}

// The page keeps an ended process's sessions, with all it shows, and still asks in them: what
// it renders late (a crash's Console line, when the Console is first looked at) waits for the
// answer. The answer it gets is the process's own error, as from a target whose connection has
// closed, and it renders from what it already has (the exception's description and stack).
void TargetProtocol::answer_ended(Step& step, std::int64_t id, std::string_view session, std::string_view target_id, std::string_view message) {
    // The sendMessageToTarget call itself succeeds. The wrapped request, if it had an id, then
    // gets -32000 "Target has closed" as if the target had sent it; an inner message without an id
    // gets nothing more.
    step.to_frontend.push_back(result_answer(id));
    const auto inner = scan_envelope(message);
    if (!inner || !inner->id) return;
    step.to_frontend.push_back(received_from_target(session, target_id, error_answer(*inner->id, SERVER_ERROR, "Target has closed")));
}

void TargetProtocol::on_send(Step& step, std::int64_t id, const std::string& session, const std::string& message) {
    const Found found = by_page_session(session);
    if (found.process == nullptr) {
        step.to_frontend.push_back(error_answer(id, INVALID_PARAMS, "No session with given id"));
        return;
    }
    Process& process = *found.process;
    if (found.worker == nullptr) {
        switch (process.link) {
            case Link::open:
                // On an open link the message is sent now and tracked. On an opening link it waits
                // in queued until target_opened flushes it in order. Both cases answer the page at
                // once.
                sent_to(process, {}, message);
                step.upstream(process.key).messages.push_back(message);
                break;
            case Link::opening: process.queued.push_back(message); break;
            case Link::ended: answer_ended(step, id, *process.page_session, process.target_id, message); return;
            // An idle link has no connection to carry the message, so the page gets the error
            // directly.
            case Link::idle:
                step.to_frontend.push_back(error_answer(id, SERVER_ERROR, "Target has closed"));
                return;
        }
        step.to_frontend.push_back(result_answer(id));
        return;
    }
    // A worker's messages go only over an open link and are never queued.
    if (process.link == Link::ended) {
        answer_ended(step, id, *found.worker->page_session, found.worker->target_id, message);
        return;
    }
    if (process.link != Link::open) {
        step.to_frontend.push_back(error_answer(id, SERVER_ERROR, "Target has closed"));
        return;
    }
    sent_to(process, found.worker->node_session, message);
    step.upstream(process.key).messages.push_back(node_worker_message(found.worker->node_session, message));
    step.to_frontend.push_back(result_answer(id));
}

Step TargetProtocol::target_opened(ProcessKey key) {
    Step step;
    Process* process = process_of(key);
    // A late open for a process that was retired, detached or closed in the meantime is ignored.
    if (process == nullptr || process->link != Link::opening) return step;
    process->link = Link::open;
    // Before the page's own messages: workers that start from now on wait for the page, and the
    // end of the script is told rather than guessed. A target without these domains answers
    // with errors, which the hub drops.
    auto& messages = step.upstream(key).messages;
    messages.push_back(hub_request(next_hub_id(), "NodeWorker.enable", "{\"waitForDebuggerOnStart\":true}"));
    messages.push_back(hub_request(next_hub_id(), "NodeRuntime.notifyWhenWaitingForDisconnect", "{\"enabled\":true}"));
    // Queued page messages follow the hub's two requests, in the order the page sent them, each
    // tracked as in flight.
    for (std::string& message : process->queued) {
        sent_to(*process, {}, message);
        messages.push_back(std::move(message));
    }
    process->queued.clear();
    return step;
}

Step TargetProtocol::target_closed(ProcessKey key) {
    Step step;
    Process* process = process_of(key);
    // Only a link in use can close, so a close after let_go or retire is ignored. The ended
    // process stays so that answer_ended can still reply in its sessions.
    if (process == nullptr || (process->link != Link::opening && process->link != Link::open)) return step;
    // The page keeps what it shows (console, sources) until the owner's word; it only learns
    // that nothing answers any more.
    step.upstream(key).ended = process->finishing ? TargetEnd::finished : TargetEnd::closed;
    process->link = Link::ended;
    process->queued.clear();
    process->in_flight.clear();
    process->finishing = false;
    return step;
}

Step TargetProtocol::timer_expired(ProcessKey key) {
    Step step;
    Process* process = process_of(key);
    // Acts only while a finished script is being held open for the page.
    if (process == nullptr || process->link != Link::open || !process->finishing) return step;
    ++process->quiet_looks;
    // Lets go after a whole interval with no traffic and nothing awaiting an answer, or once the
    // looks reach LET_GO_DEADLINE. With an interval of 2 and a deadline of 10, the fifth look lets
    // go even if the page is still busy.
    const bool quiet = !process->stirred && process->in_flight.empty();
    if (quiet || process->quiet_looks * LET_GO_QUIET >= LET_GO_DEADLINE) {
        let_go(step, *process);
        return step;
    }
    // Clears stirred and rearms the timer for one more interval.
    process->stirred = false;
    step.upstream(key).timer = LET_GO_QUIET;
    return step;
}

Step TargetProtocol::target_message(ProcessKey key, std::string_view text) {
    Step step;
    Process* process = process_of(key);
    // Messages that arrive after a close, a let-go or a retire are dropped.
    if (process == nullptr || process->link != Link::open) return step;
    const auto envelope = scan_envelope(text);
    if (envelope) {
        if (envelope->id && *envelope->id < 0) return step;  // an answer to the hub
        // An answer removes its request from in_flight; an event removes nothing.
        if (!envelope->method) answered(*process, {}, envelope->id);
        if (envelope->method) {
            const std::string_view method = *envelope->method;
            if (method == "NodeWorker.receivedMessageFromWorker") {
                on_worker_message(step, *process, text);
                return step;
            }
            if (method == "NodeWorker.attachedToWorker") {
                on_worker_attached(step, *process, text);
                return step;
            }
            if (method == "NodeWorker.detachedFromWorker") {
                on_worker_detached(step, *process, text);
                return step;
            }
            // Node reports that the script has ended and that it is waiting for debuggers to go.
            // With no page watching, the process is let go at once; otherwise the link stays up so
            // the page can read the final state, and the timer watches for quiet. A repeated event
            // while finishing changes nothing.
            if (method == "NodeRuntime.waitingForDisconnect") {
                if (process->finishing) return step;
                if (!frontend_ || !process->page_session) {
                    let_go(step, *process);
                    return step;
                }
                process->finishing = true;
                process->stirred = false;
                process->quiet_looks = 0;
                step.upstream(key).timer = LET_GO_QUIET;
                return step;
            }
        }
    }
    // Any message that gets this far counts as activity, even when no page is there to receive it.
    process->stirred = true;
    if (!frontend_ || !process->page_session) return step;
    // Only registered processes have their default context renamed; when with_context_name cannot
    // rewrite the message, it is passed on as it came.
    if (key != OWN_TARGET && envelope && envelope->method == "Runtime.executionContextCreated") {
        if (const auto renamed = with_context_name(text, process->info.title)) {
            step.to_frontend.push_back(received_from_target(*process->page_session, process->target_id, *renamed));
            return step;
        }
    }
    step.to_frontend.push_back(received_from_target(*process->page_session, process->target_id, text));
    return step;
}

void TargetProtocol::on_worker_attached(Step& step, Process& process, std::string_view text) {
    const auto parsed = json::parse(text);
    if (!parsed) return;
    const json::Value* params = params_of(*parsed);
    const std::string* session = string_member(params, "sessionId");
    const json::Value* info = params == nullptr ? nullptr : params->member("workerInfo");
    const std::string* worker_id = string_member(info, "workerId");
    // Malformed events are ignored, and so is a session already known, so node repeating an attach
    // does not add the worker twice.
    if (session == nullptr || worker_id == nullptr) return;
    if (std::any_of(process.workers.begin(), process.workers.end(), [&](const Worker& w) { return w.node_session == *session; })) return;
    const bool waiting = true_member(params, "waitingForDebugger");
    // An over-long id, or one worker too many, means the worker is let run and detached without
    // ever being shown.
    if (session->size() > MAX_ID_BYTES || worker_id->size() > MAX_ID_BYTES) {
        refuse_worker(step, process, *session, waiting, "its id is longer than " + std::to_string(MAX_ID_BYTES) + " bytes");
        return;
    }
    if (process.workers.size() >= MAX_WORKERS) {
        refuse_worker(step, process, *session, waiting, "the process already has " + std::to_string(MAX_WORKERS) + " workers");
        return;
    }
    Worker worker;
    // The id is derived from the process's own: worker id "7" of target-3 gives
    // "target-3.worker-7".
    worker.target_id = process.target_id + ".worker-" + *worker_id;
    worker.node_session = *session;
    if (const std::string* title = string_member(info, "title")) worker.title = cut_name(*title);
    if (const std::string* url = string_member(info, "url")) worker.url = cut_name(*url);
    worker.waiting = waiting;
    // The preload's worker is let run and detached before it would be added, so it never reaches
    // the page's list.
    if (is_preload_worker(worker.title)) {
        // The preload's watchdog: it must run whatever the page does (it is what frees a held
        // process when the program is gone), so it goes on at once without a debugger.
        let_worker_run(step, process, worker.node_session, worker.waiting);
        return;
    }
    process.workers.push_back(std::move(worker));
    // Announced only if the page is discovering; getTargets lists it either way.
    announce_worker(step, process.workers.back());
}

void TargetProtocol::let_worker_run(Step& step, const Process& process, const std::string& node_session, bool waiting) {
    auto& messages = step.upstream(process.key).messages;
    // A held worker is first told to run through its own session and then detached; the run
    // request must go first, because after the detach that session is gone.
    if (waiting) messages.push_back(node_worker_message(node_session, hub_request(next_hub_id(), "Runtime.runIfWaitingForDebugger", "{}")));
    messages.push_back(hub_request(next_hub_id(), "NodeWorker.detach", "{\"sessionId\":" + json_string(node_session) + "}"));
}

// What a target announces is kept within bounds whatever it claims: a worker past them is never
// shown and runs on without a debugger, the others go on, and the page's Console says so once.
void TargetProtocol::refuse_worker(Step& step, Process& process, const std::string& node_session, bool waiting, const std::string& why) {
    let_worker_run(step, process, node_session, waiting);
    // The Console warning goes out once per process, and only while a page holds its session; the
    // worker is let run regardless.
    if (process.told_refusal || !frontend_ || !process.page_session) return;
    process.told_refusal = true;
    // Builds a consoleAPICalled event in node's form, with executionContextId and timestamp 0, and
    // delivers it in the process's own session.
    std::string event = R"({"method":"Runtime.consoleAPICalled","params":{"type":"warning","args":[{"type":"string","value":)";
    append_json_string(event, "brimly_inspector: a worker of this process is not shown, as " + why +
                                  "; it runs on without the debugger, and so do any more of its kind");
    event += R"(}],"executionContextId":0,"timestamp":0}})";
    step.to_frontend.push_back(received_from_target(*process.page_session, process.target_id, event));
}

void TargetProtocol::on_worker_detached(Step& step, Process& process, std::string_view text) {
    const auto parsed = json::parse(text);
    if (!parsed) return;
    const std::string* session = string_member(params_of(*parsed), "sessionId");
    if (session == nullptr) return;
    const auto worker = std::find_if(process.workers.begin(), process.workers.end(), [&](const Worker& w) { return w.node_session == *session; });
    if (worker == process.workers.end()) return;
    // Node ended the worker itself: the page hears of detach and destroy only as far as it knew
    // the worker, and the worker's in-flight requests are forgotten.
    if (frontend_ && worker->page_session) step.to_frontend.push_back(detached_from_target(*worker->page_session, worker->target_id));
    if (frontend_ && worker->announced) step.to_frontend.push_back(target_destroyed(worker->target_id));
    std::erase_if(process.in_flight, [&](const auto& request) { return request.first == worker->node_session; });
    process.workers.erase(worker);
}

void TargetProtocol::on_worker_message(Step& step, Process& process, std::string_view text) {
    const auto parsed = json::parse(text);
    if (!parsed) return;
    const json::Value* params = params_of(*parsed);
    const std::string* session = string_member(params, "sessionId");
    const std::string* message = string_member(params, "message");
    if (session == nullptr || message == nullptr) return;
    const auto worker = std::find_if(process.workers.begin(), process.workers.end(), [&](const Worker& w) { return w.node_session == *session; });
    // Unknown sessions are dropped, and so are messages for a worker the page has not attached or
    // when no page is connected.
    if (worker == process.workers.end() || !worker->page_session || !frontend_) return;

    if (const auto inner = scan_envelope(*message)) {
        // Checked only once, on the first Debugger.paused after attaching a held worker. A plain
        // "Break on start" with no breakpoint hit is resumed by the hub and not shown, so the
        // worker does not stop just because node held it; any other pause reaches the page.
        if (inner->id && *inner->id < 0) return;  // an answer to the hub's resume
        if (!inner->method) answered(process, worker->node_session, inner->id);
        if (worker->start_pause_pending && inner->method == "Debugger.paused") {
            worker->start_pause_pending = false;
            const auto paused = json::parse(*message);
            const json::Value* paused_params = paused ? params_of(*paused) : nullptr;
            const std::string* reason = string_member(paused_params, "reason");
            const json::Value* hit = paused_params == nullptr ? nullptr : paused_params->member("hitBreakpoints");
            // A missing hitBreakpoints or an empty array counts as none; a value that is not an
            // array counts as a hit.
            const bool hit_none = hit == nullptr || (hit->as_array() != nullptr && hit->as_array()->empty());
            if (reason != nullptr && *reason == "Break on start" && hit_none) {
                worker->swallow_resumed = true;
                step.upstream(process.key).messages.push_back(
                    node_worker_message(worker->node_session, hub_request(next_hub_id(), "Debugger.resume", "{}")));
                return;
            }
        } else if (worker->swallow_resumed && inner->method == "Debugger.resumed") {
            worker->swallow_resumed = false;
            return;
        }
    }
    // Everything else reaches the page unchanged, in the worker's session.
    process.stirred = true;
    step.to_frontend.push_back(received_from_target(*worker->page_session, worker->target_id, *message));
}

}  // namespace brimly::hub

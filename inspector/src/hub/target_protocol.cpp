#include "hub/target_protocol.hpp"

#include <algorithm>
#include <cmath>

#include "common/json_text.hpp"
#include "discovery/json_reader.hpp"
#include "hub/envelope.hpp"

namespace brimly::hub {

namespace {

// JSON-RPC's codes, as the inspector backends answer them.
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int SERVER_ERROR = -32000;

std::string error_answer(std::int64_t id, int code, std::string_view message) {
    std::string out = "{\"id\":" + std::to_string(id) + ",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":";
    append_json_string(out, message);
    out += "}}";
    return out;
}

std::string result_answer(std::int64_t id, std::string_view result = "{}") {
    return "{\"id\":" + std::to_string(id) + ",\"result\":" + std::string(result) + "}";
}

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

std::string hub_request(std::int64_t id, std::string_view method, std::string_view params) {
    return "{\"id\":" + std::to_string(id) + ",\"method\":\"" + std::string(method) + "\",\"params\":" +
           std::string(params) + "}";
}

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

std::string TargetProtocol::next_session() { return "session-" + std::to_string(++sessions_); }

Step TargetProtocol::frontend_connected() {
    frontend_ = true;
    discovering_ = false;
    return {};
}

Step TargetProtocol::frontend_closed() {
    Step step;
    // Nobody is left to see the target: its connection goes (node resumes a paused script, as
    // when a DevTools window closes), and a page that comes back attaches afresh.
    if (main_) {
        if (main_->link == Link::opening || main_->link == Link::open) {
            step.upstream = Step::Upstream::close;
            main_->link = Link::idle;
        }
        main_->queued.clear();
        main_->announced = false;
        main_->page_session.reset();
    }
    workers_.clear();
    frontend_ = false;
    discovering_ = false;
    return step;
}

void TargetProtocol::announce_worker(Step& step, Worker& worker) {
    if (!frontend_ || !discovering_ || worker.announced) return;
    worker.announced = true;
    step.to_frontend.push_back(target_created(target_info(worker.target_id, worker.title, worker.url, false)));
}

void TargetProtocol::announce_all(Step& step) {
    if (!frontend_ || !discovering_ || !main_ || main_->link == Link::ended) return;
    if (!main_->announced) {
        main_->announced = true;
        step.to_frontend.push_back(target_created(target_info(main_->target_id, main_->address, main_->url, false)));
    }
    for (Worker& worker : workers_) announce_worker(step, worker);
}

void TargetProtocol::retire_workers(Step& step) {
    for (const Worker& worker : workers_) {
        if (frontend_ && worker.page_session) step.to_frontend.push_back(detached_from_target(*worker.page_session, worker.target_id));
        if (frontend_ && worker.announced) step.to_frontend.push_back(target_destroyed(worker.target_id));
    }
    workers_.clear();
}

void TargetProtocol::retire_main(Step& step) {
    if (!main_) return;
    retire_workers(step);
    if (frontend_ && main_->page_session) step.to_frontend.push_back(detached_from_target(*main_->page_session, main_->target_id));
    if (frontend_ && main_->announced) step.to_frontend.push_back(target_destroyed(main_->target_id));
    drop_link(step);
    main_.reset();
}

void TargetProtocol::drop_link(Step& step) {
    if (main_ && (main_->link == Link::opening || main_->link == Link::open)) step.upstream = Step::Upstream::close;
    if (main_) main_->queued.clear();
}

Step TargetProtocol::attach_target(std::string address, bool secure, std::string url) {
    Step step;
    if (main_ && main_->link != Link::ended && main_->address == address && main_->secure == secure) return step;
    retire_main(step);
    Main target;
    target.target_id = "target-" + std::to_string(++generation_);
    target.url = url.empty() ? address : std::move(url);
    target.address = std::move(address);
    target.secure = secure;
    main_ = std::move(target);
    announce_all(step);
    return step;
}

Step TargetProtocol::target_gone() {
    Step step;
    retire_main(step);
    return step;
}

Step TargetProtocol::frontend_message(std::string_view text) {
    Step step;
    if (!frontend_) return step;
    auto parsed = json::parse(text);
    // Without an id there is nobody to answer: dropped, as a browser drops it.
    if (!parsed || parsed->as_object() == nullptr) return step;
    const auto id = integer_id(parsed->member("id"));
    if (!id) return step;
    const std::string* method = string_member(&*parsed, "method");
    if (method == nullptr) {
        step.to_frontend.push_back(error_answer(*id, INVALID_REQUEST, "Message must have string 'method' property"));
        return step;
    }
    const json::Value* params = params_of(*parsed);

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
        if (main_ && main_->link != Link::ended) {
            infos += target_info(main_->target_id, main_->address, main_->url, main_->page_session.has_value());
            first = false;
            for (const Worker& worker : workers_) {
                if (!first) infos += ",";
                infos += target_info(worker.target_id, worker.title, worker.url, worker.page_session.has_value());
            }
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

void TargetProtocol::on_attach(Step& step, std::int64_t id, const std::string& target_id, bool flatten) {
    if (flatten) {
        step.to_frontend.push_back(error_answer(id, INVALID_PARAMS, "Only non-flat sessions are supported"));
        return;
    }
    if (main_ && main_->link != Link::ended && main_->target_id == target_id) {
        if (main_->page_session) {
            step.to_frontend.push_back(error_answer(id, SERVER_ERROR, "Target is already attached"));
            return;
        }
        main_->page_session = next_session();
        step.to_frontend.push_back(attached_to_target(*main_->page_session, target_info(main_->target_id, main_->address, main_->url, true), false));
        step.to_frontend.push_back(result_answer(id, "{\"sessionId\":" + json_string(*main_->page_session) + "}"));
        if (main_->link == Link::idle) {
            main_->link = Link::opening;
            step.upstream = Step::Upstream::open;
            step.address = main_->address;
            step.secure = main_->secure;
        }
        return;
    }
    const auto worker = std::find_if(workers_.begin(), workers_.end(), [&](const Worker& w) { return w.target_id == target_id; });
    if (worker == workers_.end()) {
        step.to_frontend.push_back(error_answer(id, INVALID_PARAMS, "No target with given id found"));
        return;
    }
    if (worker->page_session) {
        step.to_frontend.push_back(error_answer(id, SERVER_ERROR, "Target is already attached"));
        return;
    }
    worker->page_session = next_session();
    worker->start_pause_pending = worker->waiting;
    step.to_frontend.push_back(attached_to_target(*worker->page_session, target_info(worker->target_id, worker->title, worker->url, true), worker->waiting));
    step.to_frontend.push_back(result_answer(id, "{\"sessionId\":" + json_string(*worker->page_session) + "}"));
}

void TargetProtocol::on_detach(Step& step, std::int64_t id, const std::string& session) {
    if (main_ && main_->page_session == session) {
        retire_workers(step);
        step.to_frontend.push_back(result_answer(id));
        step.to_frontend.push_back(detached_from_target(session, main_->target_id));
        main_->page_session.reset();
        if (main_->link != Link::ended) {
            drop_link(step);
            main_->link = Link::idle;
        }
        return;
    }
    const auto worker = std::find_if(workers_.begin(), workers_.end(), [&](const Worker& w) { return w.page_session == session; });
    if (worker == workers_.end()) {
        step.to_frontend.push_back(error_answer(id, INVALID_PARAMS, "No session with given id"));
        return;
    }
    // Node gives a worker to a debugger once: detached, it runs on without one and is gone
    // from the page.
    if (main_ && main_->link == Link::open) {
        step.to_target.push_back(hub_request(next_hub_id(), "NodeWorker.detach", "{\"sessionId\":" + json_string(worker->node_session) + "}"));
    }
    step.to_frontend.push_back(result_answer(id));
    step.to_frontend.push_back(detached_from_target(session, worker->target_id));
    if (worker->announced) step.to_frontend.push_back(target_destroyed(worker->target_id));
    workers_.erase(worker);
}

std::string TargetProtocol::node_worker_message(const Worker& worker, std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 8 + 128);
    out = "{\"id\":" + std::to_string(next_hub_id()) + ",\"method\":\"NodeWorker.sendMessageToWorker\",\"params\":{\"sessionId\":";
    append_json_string(out, worker.node_session);
    out += ",\"message\":";
    append_json_string(out, message);
    out += "}}";
    return out;
}

void TargetProtocol::on_send(Step& step, std::int64_t id, const std::string& session, const std::string& message) {
    if (main_ && main_->page_session == session) {
        switch (main_->link) {
            case Link::open: step.to_target.push_back(message); break;
            case Link::opening: main_->queued.push_back(message); break;
            case Link::idle:
            case Link::ended:
                step.to_frontend.push_back(error_answer(id, SERVER_ERROR, "Target has closed"));
                return;
        }
        step.to_frontend.push_back(result_answer(id));
        return;
    }
    const auto worker = std::find_if(workers_.begin(), workers_.end(), [&](const Worker& w) { return w.page_session == session; });
    if (worker == workers_.end()) {
        step.to_frontend.push_back(error_answer(id, INVALID_PARAMS, "No session with given id"));
        return;
    }
    if (!main_ || main_->link != Link::open) {
        step.to_frontend.push_back(error_answer(id, SERVER_ERROR, "Target has closed"));
        return;
    }
    step.to_target.push_back(node_worker_message(*worker, message));
    step.to_frontend.push_back(result_answer(id));
}

Step TargetProtocol::target_opened() {
    Step step;
    if (!main_ || main_->link != Link::opening) return step;
    main_->link = Link::open;
    // Before the page's own messages: workers that start from now on wait for the page, and the
    // end of the script is told rather than guessed. A target without these domains answers
    // with errors, which the hub drops.
    step.to_target.push_back(hub_request(next_hub_id(), "NodeWorker.enable", "{\"waitForDebuggerOnStart\":true}"));
    step.to_target.push_back(hub_request(next_hub_id(), "NodeRuntime.notifyWhenWaitingForDisconnect", "{\"enabled\":true}"));
    for (std::string& message : main_->queued) step.to_target.push_back(std::move(message));
    main_->queued.clear();
    return step;
}

Step TargetProtocol::target_closed() {
    Step step;
    if (!main_ || (main_->link != Link::opening && main_->link != Link::open)) return step;
    // The page keeps what it shows (console, sources) until the next target or the owner's
    // word; it only learns that nothing answers any more.
    main_->link = Link::ended;
    main_->queued.clear();
    step.ended = TargetEnd::closed;
    return step;
}

Step TargetProtocol::target_message(std::string_view text) {
    Step step;
    if (!main_ || main_->link != Link::open) return step;
    const auto envelope = scan_envelope(text);
    if (envelope) {
        if (envelope->id && *envelope->id < 0) return step;  // an answer to the hub
        if (envelope->method) {
            const std::string_view method = *envelope->method;
            if (method == "NodeWorker.receivedMessageFromWorker") {
                on_worker_message(step, text);
                return step;
            }
            if (method == "NodeWorker.attachedToWorker") {
                on_worker_attached(step, text);
                return step;
            }
            if (method == "NodeWorker.detachedFromWorker") {
                on_worker_detached(step, text);
                return step;
            }
            if (method == "NodeRuntime.waitingForDisconnect") {
                // Node waits for every debugger to go before it exits: going at once is what
                // lets it end. The page keeps its final state.
                main_->link = Link::ended;
                step.upstream = Step::Upstream::close;
                step.ended = TargetEnd::finished;
                return step;
            }
        }
    }
    if (frontend_ && main_->page_session) step.to_frontend.push_back(received_from_target(*main_->page_session, main_->target_id, text));
    return step;
}

void TargetProtocol::on_worker_attached(Step& step, std::string_view text) {
    const auto parsed = json::parse(text);
    if (!parsed) return;
    const json::Value* params = params_of(*parsed);
    const std::string* session = string_member(params, "sessionId");
    const json::Value* info = params == nullptr ? nullptr : params->member("workerInfo");
    const std::string* worker_id = string_member(info, "workerId");
    if (session == nullptr || worker_id == nullptr) return;
    if (std::any_of(workers_.begin(), workers_.end(), [&](const Worker& w) { return w.node_session == *session; })) return;
    Worker worker;
    worker.target_id = main_->target_id + ".worker-" + *worker_id;
    worker.node_session = *session;
    if (const std::string* title = string_member(info, "title")) worker.title = *title;
    if (const std::string* url = string_member(info, "url")) worker.url = *url;
    worker.waiting = true_member(params, "waitingForDebugger");
    workers_.push_back(std::move(worker));
    announce_worker(step, workers_.back());
}

void TargetProtocol::on_worker_detached(Step& step, std::string_view text) {
    const auto parsed = json::parse(text);
    if (!parsed) return;
    const std::string* session = string_member(params_of(*parsed), "sessionId");
    if (session == nullptr) return;
    const auto worker = std::find_if(workers_.begin(), workers_.end(), [&](const Worker& w) { return w.node_session == *session; });
    if (worker == workers_.end()) return;
    if (frontend_ && worker->page_session) step.to_frontend.push_back(detached_from_target(*worker->page_session, worker->target_id));
    if (frontend_ && worker->announced) step.to_frontend.push_back(target_destroyed(worker->target_id));
    workers_.erase(worker);
}

void TargetProtocol::on_worker_message(Step& step, std::string_view text) {
    const auto parsed = json::parse(text);
    if (!parsed) return;
    const json::Value* params = params_of(*parsed);
    const std::string* session = string_member(params, "sessionId");
    const std::string* message = string_member(params, "message");
    if (session == nullptr || message == nullptr) return;
    const auto worker = std::find_if(workers_.begin(), workers_.end(), [&](const Worker& w) { return w.node_session == *session; });
    if (worker == workers_.end() || !worker->page_session || !frontend_) return;

    if (const auto inner = scan_envelope(*message)) {
        if (inner->id && *inner->id < 0) return;  // an answer to the hub's resume
        if (worker->start_pause_pending && inner->method == "Debugger.paused") {
            worker->start_pause_pending = false;
            const auto paused = json::parse(*message);
            const json::Value* paused_params = paused ? params_of(*paused) : nullptr;
            const std::string* reason = string_member(paused_params, "reason");
            const json::Value* hit = paused_params == nullptr ? nullptr : paused_params->member("hitBreakpoints");
            const bool hit_none = hit == nullptr || (hit->as_array() != nullptr && hit->as_array()->empty());
            if (reason != nullptr && *reason == "Break on start" && hit_none) {
                worker->swallow_resumed = true;
                step.to_target.push_back(node_worker_message(*worker, hub_request(next_hub_id(), "Debugger.resume", "{}")));
                return;
            }
        } else if (worker->swallow_resumed && inner->method == "Debugger.resumed") {
            worker->swallow_resumed = false;
            return;
        }
    }
    step.to_frontend.push_back(received_from_target(*worker->page_session, worker->target_id, *message));
}

}  // namespace brimly::hub

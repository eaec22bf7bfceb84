/*
 * Tests TargetProtocol, which relays between a debugging page and the inspector connections of one
 * or more node processes, by feeding it inputs and checking the Step each input returns. A Step
 * holds messages for the page and, per process key, an upstream entry with an open or close
 * action, messages, a timer and an end. The table test turns every Step into text lines in a fixed
 * order with describe and normalise. It compares JSON in a canonical form with object members
 * sorted, so member order and spacing never matter. Further tests bound the worker count and id
 * and name lengths, check that inner messages pass byte for byte, and cover scan_envelope and
 * json_string.
 */
#include "hub/target_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "common/json_text.hpp"
#include "common/json_reader.hpp"
#include "hub/envelope.hpp"

namespace brimly::hub {
namespace {

// ---- comparing messages as JSON values, members in any order

void write_canonical(std::string& out, const json::Value& value) {
    // Writes a parsed value back as compact JSON. Members are sorted by name, so '{"b":1, "a":2}'
    // and '{"a":2,"b":1}' give the same string. Numbers are doubles written by to_chars in
    // shortest form, so 1 and 1.0 both become "1".
    if (std::holds_alternative<std::nullptr_t>(value.data)) {
        out += "null";
    } else if (const bool* flag = std::get_if<bool>(&value.data)) {
        out += *flag ? "true" : "false";
    } else if (const double* number = std::get_if<double>(&value.data)) {
        // 64 bytes is more than the shortest round-trip form of any double needs.
        char buffer[64];
        out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, *number).ptr);
    } else if (const std::string* text = value.as_string()) {
        append_json_string(out, *text);
    } else if (const json::Array* array = value.as_array()) {
        out += '[';
        for (std::size_t k = 0; k < array->size(); ++k) {
            if (k > 0) out += ',';
            write_canonical(out, (*array)[k]);
        }
        out += ']';
    } else if (const json::Object* object = value.as_object()) {
        // Pointers are sorted rather than members copied; arrays keep their order, since order
        // matters there.
        std::vector<const json::Member*> members;
        for (const auto& member : *object) members.push_back(&member);
        std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->name < b->name; });
        out += '{';
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (k > 0) out += ',';
            append_json_string(out, members[k]->name);
            out += ':';
            write_canonical(out, members[k]->value);
        }
        out += '}';
    }
}

// Text that does not parse gives a marker plus the text itself, so a mismatch still shows in the
// failure output.
std::string canonical(std::string_view text) {
    const auto parsed = json::parse(text);
    if (!parsed) return "<not JSON> " + std::string(text);
    std::string out;
    write_canonical(out, *parsed);
    return out;
}

// One line per effect of a step, in the order the relay carries them out. A process other than
// the command line's one is named after its key: "close#2", "target#2 {...}".
std::vector<std::string> describe(const Step& step) {
    // Empty for the command line's own target and "#key" for any other, e.g. key 2 gives "close#2"
    // and "target#2 {...}".
    const auto mark = [](const UpstreamStep& upstream) { return upstream.key == OWN_TARGET ? std::string() : "#" + std::to_string(upstream.key); };
    // The blocks come in a fixed order: closes, page messages, then each upstream's messages
    // followed by its open, then timers, then ends. normalise relies on page lines following
    // straight after the close lines.
    std::vector<std::string> lines;
    for (const auto& upstream : step.upstreams) {
        if (upstream.action == UpstreamStep::Action::close) lines.push_back("close" + mark(upstream));
    }
    for (const auto& text : step.to_frontend) lines.push_back("page " + canonical(text));
    for (const auto& upstream : step.upstreams) {
        for (const auto& text : upstream.messages) lines.push_back("target" + mark(upstream) + " " + canonical(text));
        if (upstream.action == UpstreamStep::Action::open) {
            // A secure connection shows as "open wss <address>"; the table never opens one.
            lines.push_back("open" + mark(upstream) + " " + (upstream.secure ? "wss " : "") + upstream.address);
        }
    }
    for (const auto& upstream : step.upstreams) {
        // Shows the timer's count, e.g. "timer 150" or "timer#2 150" for process 2.
        if (upstream.timer) lines.push_back("timer" + mark(upstream) + " " + std::to_string(upstream.timer->count()));
    }
    for (const auto& upstream : step.upstreams) {
        // Tells a process that finished ("ended finished") from one whose connection closed
        // ("ended closed").
        if (upstream.ended) lines.push_back((upstream.ended == TargetEnd::finished ? "ended finished" : "ended closed") + mark(upstream));
    }
    return lines;
}

// Brings an expected line into the same form as describe's: JSON after "page " or after a "target"
// prefix is made canonical. "close", "open", "timer", "page-error" and "page-raw" lines are
// compared as written, since "page-error" and "page-raw" do not start with "page ".
std::string expected_line(const std::string& line) {
    if (line.starts_with("page ")) return "page " + canonical(std::string_view(line).substr(5));
    if (line.starts_with("target")) {
        // The first blank separates "target" or "target#2" from the JSON after it.
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos) return line.substr(0, blank + 1) + canonical(std::string_view(line).substr(blank + 1));
    }
    return line;
}

// ---- the table

enum class Input { page_open, page, page_close, attach, gone, add, remove, target_open, target, target_close, timer };

// One input to the hub and the lines its Step must give, in describe's order; an empty list means
// the step must do nothing.
struct Exchange {
    Input input;
    std::string text;  // the message, or the address for attach and add
    std::vector<std::string> expect;
    // Only add, remove and the target inputs use the key; every other input goes to the command
    // line's target.
    ProcessKey key = OWN_TARGET;  // for add, remove and the target's inputs
};

// A named run of exchanges on one fresh hub, whose state carries from each exchange to the next.
struct Case {
    std::string name;
    std::vector<Exchange> exchanges;
};

// Maps each input to one TargetProtocol call and returns its Step unchanged.
Step feed(TargetProtocol& hub, const Exchange& exchange) {
    switch (exchange.input) {
        case Input::page_open: return hub.frontend_connected();
        case Input::page: return hub.frontend_message(exchange.text);
        case Input::page_close: return hub.frontend_closed();
        case Input::attach: return hub.attach_target(exchange.text, false, exchange.text.empty() ? "" : "file:///app.js");
        case Input::gone: return hub.target_gone();
        case Input::add: {
            const std::string name = "p" + std::to_string(exchange.key);
            return hub.add_process(exchange.key, {exchange.text, false, name + ".js (pid " + std::to_string(exchange.key) + ")", "file:///" + name + ".js"});
        }
        case Input::remove: return hub.remove_process(exchange.key);
        case Input::target_open: return hub.target_opened(exchange.key);
        case Input::target: return hub.target_message(exchange.key, exchange.text);
        case Input::target_close: return hub.target_closed(exchange.key);
        case Input::timer: return hub.timer_expired(exchange.key);
    }
    // Reached only for a value outside the enum; it gives an empty Step.
    return {};
}

// The main target's address doubles as its announced title in main_info; ADDRESS2 is the address
// it restarts on.
const std::string ADDRESS = "127.0.0.1:9229/aaaa";
const std::string ADDRESS2 = "127.0.0.1:9229/bbbb";

// A targetInfo as the page is expected to get it. type is always "node" and canAccessOpener is
// always false; only id, title, url and attached vary.
std::string info(const std::string& id, const std::string& title, const std::string& url, bool attached) {
    return R"({"targetId":")" + id + R"(","type":"node","title":")" + title + R"(","url":")" + url +
           R"(","attached":)" + (attached ? "true" : "false") + R"(,"canAccessOpener":false})";
}
// The command line's target is "target-1" until a new target replaces it, and its title is its
// address.
std::string main_info(bool attached, const std::string& id = "target-1", const std::string& address = ADDRESS) {
    return info(id, address, "file:///app.js", attached);
}
std::string worker_info(bool attached) {
    return info("target-1.worker-1", "[worker 1]", "file:///w.js", attached);
}
// Each builder below gives an expected line, hence the "page " prefix; expected_line strips it
// before canonicalising the JSON.
std::string created(const std::string& target_info) {
    return R"(page {"method":"Target.targetCreated","params":{"targetInfo":)" + target_info + "}}";
}
// waitingForDebugger is true in the table only for workers node announced while waiting.
std::string attached(const std::string& session, const std::string& target_info, bool waiting) {
    return R"(page {"method":"Target.attachedToTarget","params":{"sessionId":")" + session + R"(","targetInfo":)" +
           target_info + R"(,"waitingForDebugger":)" + (waiting ? "true" : "false") + "}}";
}
std::string detached(const std::string& session, const std::string& target_id) {
    return R"(page {"method":"Target.detachedFromTarget","params":{"sessionId":")" + session + R"(","targetId":")" + target_id + R"("}})";
}
std::string destroyed(const std::string& target_id) {
    return R"(page {"method":"Target.targetDestroyed","params":{"targetId":")" + target_id + R"("}})";
}
// The answer the hub gives the page for request id, with an empty result unless value is given.
std::string result(int id, const std::string& value = "{}") {
    return "page {\"id\":" + std::to_string(id) + ",\"result\":" + value + "}";
}
// Not JSON: normalise turns each real error answer into this same "page-error id code" form.
std::string error(int id, int code) {
    // Only the code is compared: the wording is the hub's own.
    return "page-error " + std::to_string(id) + " " + std::to_string(code);
}
// The page's wrapped request: message becomes a JSON string, so its quotes and backslashes arrive
// escaped.
std::string send(int id, const std::string& session, const std::string& message) {
    return "{\"id\":" + std::to_string(id) + R"(,"method":"Target.sendMessageToTarget","params":{"sessionId":")" + session +
           R"(","message":)" + json_string(message) + "}}";
}
// How the hub hands the page a target's message, tagged with the page's session id and the target
// id.
std::string from_target(const std::string& session, const std::string& target_id, const std::string& message) {
    return R"(page {"method":"Target.receivedMessageFromTarget","params":{"sessionId":")" + session +
           R"(","targetId":")" + target_id + R"(","message":)" + json_string(message) + "}}";
}
// An input, not an expectation: what node sends on the main connection for worker "1" over session
// "7".
std::string from_worker(const std::string& message) {
    return R"({"method":"NodeWorker.receivedMessageFromWorker","params":{"sessionId":"7","workerId":"1","message":)" +
           json_string(message) + "}}";
}
// hub_id is the hub's own request id for the wrapper; the page's message rides inside as a string.
std::string to_worker(int hub_id, const std::string& message) {
    return "target {\"id\":" + std::to_string(hub_id) +
           R"(,"method":"NodeWorker.sendMessageToWorker","params":{"sessionId":"7","message":)" + json_string(message) + "}}";
}

// The event node sends when the script has ended; in the table it makes the hub start a 150 timer.
const std::string WAITING_FOR_DISCONNECT = R"({"method":"NodeRuntime.waitingForDisconnect","params":{}})";
// DISCOVER always uses id 1 and ATTACH id 2; result(1) and result(2) answer them.
const std::string DISCOVER = R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})";
const std::string ATTACH = R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":"target-1","flatten":false}})";
// Session "7" and worker id "1" become the page-side target "target-1.worker-1".
const std::string WORKER_ATTACHED =
    R"({"method":"NodeWorker.attachedToWorker","params":{"sessionId":"7","workerInfo":{"workerId":"1","type":"worker","title":"[worker 1]","url":"file:///w.js"},"waitingForDebugger":true}})";
const std::string WORKER_ATTACH = R"({"id":3,"method":"Target.attachToTarget","params":{"targetId":"target-1.worker-1","flatten":false}})";
// The first pause of a worker that waited for its debugger. The table expects the hub to answer it
// with its own Debugger.resume and never show it.
const std::string BREAK_ON_START =
    R"({"method":"Debugger.paused","params":{"callFrames":[],"reason":"Break on start","hitBreakpoints":[]}})";
// The hub's own requests carry negative ids counting down from -1 across the whole hub. With two
// processes, process 1 gets -1 and -2, process 2 gets -3 and -4, and the next wrapper gets -5.
const std::string ENABLE_WORKERS = R"(target {"id":-1,"method":"NodeWorker.enable","params":{"waitForDebuggerOnStart":true}})";
const std::string NOTIFY_END =
    R"(target {"id":-2,"method":"NodeRuntime.notifyWhenWaitingForDisconnect","params":{"enabled":true}})";
// Quotes, a backslash, a line feed, non-ASCII text and an escape the target wrote: all must
// reach the other side exactly.
const std::string TRICKY = R"({"id":5,"method":"Runtime.evaluate","params":{"expression":"\"a\\b\"\n√ \u00e9 ✓"}})";

// The page attached to the main target, whose connection is open.
std::vector<Exchange> session_open() {
    // The attached event comes before the result of the attach request, and the hub asks to open
    // the connection. Its two own requests leave as soon as the connection opens.
    return {
        {Input::page_open, "", {}},
        {Input::attach, ADDRESS, {}},
        {Input::page, DISCOVER, {result(1), created(main_info(false))}},
        {Input::page, ATTACH, {attached("session-1", main_info(true), false), result(2, R"({"sessionId":"session-1"})"), "open " + ADDRESS}},
        {Input::target_open, "", {ENABLE_WORKERS, NOTIFY_END}},
    };
}

// ... and a worker announced and attached, waiting for its debugger.
std::vector<Exchange> worker_open() {
    // Adds worker "7" announced while waiting and the page's attach as session-2, answered
    // waiting.
    auto exchanges = session_open();
    exchanges.push_back({Input::target, WORKER_ATTACHED, {created(worker_info(false))}});
    exchanges.push_back({Input::page, WORKER_ATTACH, {attached("session-2", worker_info(true), true), result(3, R"({"sessionId":"session-2"})")}});
    return exchanges;
}

// The prefix is taken by value so each case gets its own copy to extend.
std::vector<Exchange> with(std::vector<Exchange> prefix, const std::vector<Exchange>& rest) {
    prefix.insert(prefix.end(), rest.begin(), rest.end());
    return prefix;
}

// ---- several processes, as a command's registrations give them (keys 1 and 2)

const std::string P1 = "127.0.0.1:40001/p1";
// Registered processes use their own addresses, distinct from ADDRESS, so each "open#key" line
// shows which address was opened.
const std::string P2 = "127.0.0.1:40002/p2";

// Matches what feed's add registers: key 1 gives "target-1" titled "p1.js (pid 1)".
std::string process_info(int key, bool attached) {
    const std::string name = "p" + std::to_string(key);
    return info("target-" + std::to_string(key), name + ".js (pid " + std::to_string(key) + ")", "file:///" + name + ".js", attached);
}
std::string process_worker_info(int key, bool attached) {
    return info("target-" + std::to_string(key) + ".worker-1", "[worker 1]", "file:///w.js", attached);
}
// Any id and target id, for attaching to a registered process or its worker.
std::string attach_request(int id, const std::string& target_id) {
    return "{\"id\":" + std::to_string(id) + R"(,"method":"Target.attachToTarget","params":{"targetId":")" + target_id + R"(","flatten":false}})";
}
// The hub's first request on a registered process's own connection, as a "target#key" line.
std::string enable_workers(int hub_id, ProcessKey key) {
    return "target#" + std::to_string(key) + " {\"id\":" + std::to_string(hub_id) +
           R"(,"method":"NodeWorker.enable","params":{"waitForDebuggerOnStart":true}})";
}
std::string notify_end(int hub_id, ProcessKey key) {
    return "target#" + std::to_string(key) + " {\"id\":" + std::to_string(hub_id) +
           R"(,"method":"NodeRuntime.notifyWhenWaitingForDisconnect","params":{"enabled":true}})";
}

// Two processes registered before the page looks, both attached and open; the second has a
// worker, attached by the page.
std::vector<Exchange> two_processes() {
    // Sessions are numbered in attach order (session-1, -2, -3), and the hub's ids run -1 to -4
    // over both connections. The worker belongs to process 2, so it is named "target-2.worker-1".
    return {
        {Input::page_open, "", {}},
        {Input::add, P1, {}, 1},
        {Input::add, P2, {}, 2},
        {Input::page, DISCOVER, {result(1), created(process_info(1, false)), created(process_info(2, false))}},
        {Input::page, attach_request(2, "target-1"),
         {attached("session-1", process_info(1, true), false), result(2, R"({"sessionId":"session-1"})"), "open#1 " + P1}},
        {Input::page, attach_request(3, "target-2"),
         {attached("session-2", process_info(2, true), false), result(3, R"({"sessionId":"session-2"})"), "open#2 " + P2}},
        {Input::target_open, "", {enable_workers(-1, 1), notify_end(-2, 1)}, 1},
        {Input::target_open, "", {enable_workers(-3, 2), notify_end(-4, 2)}, 2},
        {Input::target, WORKER_ATTACHED, {created(process_worker_info(2, false))}, 2},
        {Input::page, attach_request(4, "target-2.worker-1"),
         {attached("session-3", process_worker_info(2, true), true), result(4, R"({"sessionId":"session-3"})")}},
    };
}

// A worker on session "8" whose title is "[worker 2] brimly-preload" and whose url is empty; the
// table expects it never to reach the page.
std::string preload_worker_attached(bool waiting) {
    return R"({"method":"NodeWorker.attachedToWorker","params":{"sessionId":"8","workerInfo":{"workerId":"2","type":"worker","title":"[worker 2] brimly-preload","url":""},"waitingForDebugger":)" +
           std::string(waiting ? "true" : "false") + "}}";
}

std::vector<Case> cases() {
    // Reading the lines: an empty expectation means the step does nothing. The let-go cases show
    // the timer rules. After the waiting-for-disconnect event, each expiry re-arms "timer 150"
    // while a forwarded request is unanswered or an answer has just come, and closes after one
    // quiet wait. An answer to an unknown id or an event does not count as an answer. With a
    // request never answered, the seventh expiry closes anyway.
    return {
        {"discovery after the target: announced at once",
         {{Input::page_open, "", {}},
          {Input::attach, ADDRESS, {}},
          {Input::page, DISCOVER, {result(1), created(main_info(false))}}}},
        {"discovery before the target: announced when it comes; the same target again changes nothing",
         {{Input::page_open, "", {}},
          {Input::page, DISCOVER, {result(1)}},
          {Input::attach, ADDRESS, {created(main_info(false))}},
          {Input::attach, ADDRESS, {}}}},
        {"no page: nothing announced, the page that comes is told",
         {{Input::attach, ADDRESS, {}},
          {Input::page_open, "", {}},
          {Input::page, DISCOVER, {result(1), created(main_info(false))}}}},
        {"attach, then the page's messages wait for the connection, after the hub's own",
         {{Input::page_open, "", {}},
          {Input::attach, ADDRESS, {}},
          {Input::page, DISCOVER, {result(1), created(main_info(false))}},
          {Input::page, ATTACH, {attached("session-1", main_info(true), false), result(2, R"({"sessionId":"session-1"})"), "open " + ADDRESS}},
          {Input::page, send(4, "session-1", TRICKY), {result(4)}},
          {Input::target_open, "", {ENABLE_WORKERS, NOTIFY_END, "target " + TRICKY}}}},
        {"wrapping both ways, byte for byte; the hub's answers are not forwarded",
         with(session_open(),
              {{Input::page, send(4, "session-1", TRICKY), {result(4), "target " + TRICKY}},
               {Input::target, R"({"id":5,"result":{"result":{"type":"string","value":"\"√\\n"}}})",
                {from_target("session-1", "target-1", R"({"id":5,"result":{"result":{"type":"string","value":"\"√\\n"}}})")}},
               {Input::target, R"({"id":-1,"error":{"code":-32601,"message":"'NodeWorker.enable' wasn't found"}})", {}},
               {Input::target, R"({"id":-2,"result":{}})", {}},
               {Input::target, R"({"method":"Debugger.scriptParsed","params":{"scriptId":"1","url":"file:///app.js"}})",
                {from_target("session-1", "target-1", R"({"method":"Debugger.scriptParsed","params":{"scriptId":"1","url":"file:///app.js"}})")}}})},
        {"a target that is not node: errors for the hub's requests change nothing",
         with(session_open(),
              {{Input::target, R"({"id":-1,"error":{"code":-32601,"message":"Unknown domain"}})", {}},
               {Input::target, R"({"id":-2,"error":{"code":-32601,"message":"Unknown domain"}})", {}},
               {Input::page, send(6, "session-1", R"({"id":1,"method":"Runtime.enable"})"), {result(6), R"(target {"id":1,"method":"Runtime.enable"})"}},
               {Input::target, R"({"id":1,"result":{}})", {from_target("session-1", "target-1", R"({"id":1,"result":{}})")}}})},
        {"a worker: announced, attached waiting, carried both ways; its break on start is not shown",
         with(worker_open(),
              {{Input::page, send(4, "session-2", R"({"id":1,"method":"Debugger.enable"})"),
                {result(4), to_worker(-3, R"({"id":1,"method":"Debugger.enable"})")}},
               {Input::target, from_worker(R"({"id":1,"result":{"debuggerId":"x"}})"),
                {from_target("session-2", "target-1.worker-1", R"({"id":1,"result":{"debuggerId":"x"}})")}},
               {Input::target, from_worker(BREAK_ON_START), {to_worker(-5, R"({"id":-4,"method":"Debugger.resume","params":{}})")}},
               {Input::target, R"({"id":-3,"result":{}})", {}},
               {Input::target, from_worker(R"({"id":-4,"result":{}})"), {}},
               {Input::target, from_worker(R"({"method":"Debugger.resumed","params":{}})"), {}},
               // Later pauses are the user's.
               {Input::target, from_worker(R"({"method":"Debugger.paused","params":{"reason":"other","hitBreakpoints":[]}})"),
                {from_target("session-2", "target-1.worker-1", R"({"method":"Debugger.paused","params":{"reason":"other","hitBreakpoints":[]}})")}},
               {Input::target, from_worker(R"({"method":"Debugger.resumed","params":{}})"),
                {from_target("session-2", "target-1.worker-1", R"({"method":"Debugger.resumed","params":{}})")}},
               {Input::target, R"({"method":"NodeWorker.detachedFromWorker","params":{"sessionId":"7"}})",
                {detached("session-2", "target-1.worker-1"), destroyed("target-1.worker-1")}},
               {Input::page, send(5, "session-2", "{}"), {error(5, -32602)}}})},
        {"a worker's first pause at a kept breakpoint is shown",
         with(worker_open(),
              {{Input::target,
                from_worker(R"({"method":"Debugger.paused","params":{"reason":"other","hitBreakpoints":["1:0:0:file:///w.js"]}})"),
                {from_target("session-2", "target-1.worker-1",
                             R"({"method":"Debugger.paused","params":{"reason":"other","hitBreakpoints":["1:0:0:file:///w.js"]}})")}}})},
        {"the page detaches a worker: node lets it run on without a debugger",
         with(worker_open(),
              {{Input::page, R"({"id":9,"method":"Target.detachFromTarget","params":{"sessionId":"session-2"}})",
                {result(9), detached("session-2", "target-1.worker-1"), destroyed("target-1.worker-1"),
                 R"(target {"id":-3,"method":"NodeWorker.detach","params":{"sessionId":"7"}})"}}})},
        {"restart: the old target and its worker detached and destroyed, the connection closed, the new one announced",
         with(worker_open(),
              {{Input::attach, ADDRESS2,
                {"close", detached("session-2", "target-1.worker-1"), destroyed("target-1.worker-1"), detached("session-1", "target-1"),
                 destroyed("target-1"), created(main_info(false, "target-2", ADDRESS2))}},
               // A late message of the old connection is not the new target's.
               {Input::target, R"({"method":"Runtime.consoleAPICalled","params":{}})", {}},
               {Input::page, R"({"id":7,"method":"Target.attachToTarget","params":{"targetId":"target-2","flatten":false}})",
                {attached("session-3", main_info(true, "target-2", ADDRESS2), false), result(7, R"({"sessionId":"session-3"})"), "open " + ADDRESS2}},
               {Input::target_open, "", {R"(target {"id":-3,"method":"NodeWorker.enable","params":{"waitForDebuggerOnStart":true}})",
                                         R"(target {"id":-4,"method":"NodeRuntime.notifyWhenWaitingForDisconnect","params":{"enabled":true}})"}}})},
        {"let-go of a script that ended with nothing asked: the connection goes after one quiet wait, the page keeps its session until the next target",
         with(session_open(),
              {{Input::target, WAITING_FOR_DISCONNECT, {"timer 150"}},
               {Input::timer, "", {"close", "ended finished"}},
               {Input::timer, "", {}},
               {Input::target_close, "", {}},
               // What the page still asks of the ended process gets the process's own error.
               {Input::page, send(8, "session-1", R"({"id":9,"method":"Runtime.getExceptionDetails"})"),
                {result(8), from_target("session-1", "target-1", R"({"id":9,"error":{"code":-32000,"message":"Target has closed"}})")}},
               {Input::page, send(10, "session-1", R"({"method":"Runtime.runIfWaitingForDebugger"})"), {result(10)}},
               {Input::attach, ADDRESS, {detached("session-1", "target-1"), destroyed("target-1"), created(main_info(false, "target-2"))}}})},
        {"a crash: the page's requests before and after the end are carried and answered before the let-go",
         with(session_open(),
              {{Input::page, send(8, "session-1", R"({"id":40,"method":"Runtime.getProperties"})"), {result(8), R"(target {"id":40,"method":"Runtime.getProperties"})"}},
               {Input::target, WAITING_FOR_DISCONNECT, {"timer 150"}},
               {Input::page, send(9, "session-1", R"({"id":41,"method":"Runtime.getExceptionDetails"})"), {result(9), R"(target {"id":41,"method":"Runtime.getExceptionDetails"})"}},
               {Input::target, R"({"id":40,"result":{}})", {from_target("session-1", "target-1", R"({"id":40,"result":{}})")}},
               // One still unanswered, then the last answer has only just come: held on.
               {Input::timer, "", {"timer 150"}},
               {Input::target, R"({"id":41,"result":{}})", {from_target("session-1", "target-1", R"({"id":41,"result":{}})")}},
               {Input::timer, "", {"timer 150"}},
               {Input::timer, "", {"close", "ended finished"}}})},
        {"a crash whose request is never answered: let go at the deadline; an answer to an unknown id or an event counts as no answer",
         with(session_open(),
              {{Input::page, send(8, "session-1", R"({"id":40,"method":"Runtime.evaluate"})"), {result(8), R"(target {"id":40,"method":"Runtime.evaluate"})"}},
               {Input::target, WAITING_FOR_DISCONNECT, {"timer 150"}},
               {Input::target, WAITING_FOR_DISCONNECT, {}},
               {Input::timer, "", {"timer 150"}},
               {Input::target, R"({"id":39,"result":{}})", {from_target("session-1", "target-1", R"({"id":39,"result":{}})")}},
               {Input::timer, "", {"timer 150"}},
               {Input::timer, "", {"timer 150"}},
               {Input::timer, "", {"timer 150"}},
               {Input::timer, "", {"timer 150"}},
               {Input::timer, "", {"timer 150"}},
               {Input::timer, "", {"close", "ended finished"}}})},
        {"a worker's request in flight at the end holds the let-go as the main thread's does; a worker gone takes its requests along",
         with(worker_open(),
              {{Input::page, send(8, "session-2", R"({"id":40,"method":"Runtime.getProperties"})"), {result(8), to_worker(-3, R"({"id":40,"method":"Runtime.getProperties"})")}},
               {Input::page, send(9, "session-2", R"({"id":41,"method":"Runtime.getProperties"})"), {result(9), to_worker(-4, R"({"id":41,"method":"Runtime.getProperties"})")}},
               {Input::target, WAITING_FOR_DISCONNECT, {"timer 150"}},
               // The same id from the main thread is not the worker's answer.
               {Input::target, R"({"id":40,"result":{}})", {from_target("session-1", "target-1", R"({"id":40,"result":{}})")}},
               {Input::timer, "", {"timer 150"}},
               {Input::timer, "", {"timer 150"}},
               {Input::target, from_worker(R"({"id":40,"result":{}})"), {from_target("session-2", "target-1.worker-1", R"({"id":40,"result":{}})")}},
               {Input::timer, "", {"timer 150"}},
               {Input::target, R"({"method":"NodeWorker.detachedFromWorker","params":{"sessionId":"7"}})",
                {detached("session-2", "target-1.worker-1"), destroyed("target-1.worker-1")}},
               {Input::timer, "", {"close", "ended finished"}}})},
        {"a worker of an ended process: what the page asks in its session gets the error too",
         with(worker_open(),
              {{Input::target, WAITING_FOR_DISCONNECT, {"timer 150"}},
               {Input::timer, "", {"close", "ended finished"}},
               {Input::page, send(8, "session-2", R"({"id":40,"method":"Runtime.getProperties"})"),
                {result(8), from_target("session-2", "target-1.worker-1", R"({"id":40,"error":{"code":-32000,"message":"Target has closed"}})")}}})},
        {"the page leaves, or the connection closes, while the hub holds on: the script is over for the owner and for the next page",
         with(session_open(),
              {{Input::target, WAITING_FOR_DISCONNECT, {"timer 150"}},
               {Input::page_close, "", {"close", "ended finished"}},
               {Input::timer, "", {}},
               {Input::page_open, "", {}},
               {Input::page, DISCOVER, {result(1)}}})},
        {"the connection closes while the hub holds on: finished, not closed",
         with(session_open(), {{Input::target, WAITING_FOR_DISCONNECT, {"timer 150"}}, {Input::target_close, "", {"ended finished"}}, {Input::timer, "", {}}})},
        {"the target's connection closes or fails: the owner is told, once",
         with(session_open(), {{Input::target_close, "", {"ended closed"}}, {Input::target_close, "", {}}})},
        {"the target is gone for good",
         with(session_open(), {{Input::gone, "", {"close", detached("session-1", "target-1"), destroyed("target-1")}}, {Input::gone, "", {}}})},
        {"the page leaves while attached: the connection closes; the next page attaches afresh",
         with(session_open(),
              {{Input::page_close, "", {"close"}},
               {Input::target, R"({"method":"Debugger.paused","params":{}})", {}},
               {Input::page_open, "", {}},
               {Input::page, DISCOVER, {result(1), created(main_info(false))}},
               {Input::page, ATTACH, {attached("session-2", main_info(true), false), result(2, R"({"sessionId":"session-2"})"), "open " + ADDRESS}}})},
        {"the page detaches the main target: its connection closes, it can attach again",
         with(session_open(),
              {{Input::page, R"({"id":9,"method":"Target.detachFromTarget","params":{"sessionId":"session-1"}})",
                {"close", result(9), detached("session-1", "target-1")}},
               {Input::page, ATTACH, {attached("session-2", main_info(true), false), result(2, R"({"sessionId":"session-2"})"), "open " + ADDRESS}}})},
        {"the page's errors: answered where there is an id, dropped where there is none",
         with(session_open(),
              {{Input::page, "not json", {}},
               {Input::page, R"([1,2])", {}},
               {Input::page, R"({"method":"Target.setDiscoverTargets"})", {}},
               {Input::page, R"({"id":"1","method":"Target.setDiscoverTargets"})", {}},
               {Input::page, R"({"id":10})", {error(10, -32600)}},
               {Input::page, R"({"id":11,"method":"Page.reload","params":{}})", {error(11, -32601)}},
               {Input::page, R"({"id":12,"method":"Target.setDiscoverTargets","params":{"discover":"yes"}})", {error(12, -32602)}},
               {Input::page, R"({"id":13,"method":"Target.sendMessageToTarget","params":{"sessionId":"session-9","message":"{}"}})", {error(13, -32602)}},
               {Input::page, R"({"id":14,"method":"Target.sendMessageToTarget","params":{"sessionId":"session-1","message":7}})", {error(14, -32602)}},
               {Input::page, R"({"id":15,"method":"Target.attachToTarget","params":{"targetId":"nope","flatten":false}})", {error(15, -32602)}},
               {Input::page, R"({"id":16,"method":"Target.attachToTarget","params":{"targetId":"target-1","flatten":true}})", {error(16, -32602)}},
               {Input::page, R"({"id":17,"method":"Target.attachToTarget","params":{"targetId":"target-1","flatten":false}})", {error(17, -32000)}},
               {Input::page, R"({"id":18,"method":"Target.detachFromTarget","params":{"sessionId":"session-9"}})", {error(18, -32602)}},
               {Input::page, R"({"id":19,"method":"Target.attachToTarget","params":[]})", {error(19, -32602)}}})},
        {"the target's odd messages: carried as they are, or dropped when they claim to be the hub's",
         with(session_open(),
              {{Input::target, "not json", {"page-raw not json"}},
               {Input::target, R"({"method":"NodeWorker.attachedToWorker","params":{}})", {}},
               {Input::target, R"({"method":"NodeWorker.receivedMessageFromWorker","params":{"sessionId":"99","message":"{}"}})", {}},
               {Input::target, R"({"method":"NodeWorker.detachedFromWorker"})", {}},
               {Input::target, R"({"method":"NodeWorker.attachedToWorker","params":{"sessionId":"7","workerInfo":{"workerId":1}}})", {}}})},
        {"several processes: each announced with its title, each its own connection, messages carried to and from the right one",
         with(two_processes(),
              {{Input::page, send(5, "session-1", R"({"id":1,"method":"Runtime.enable"})"), {result(5), R"(target#1 {"id":1,"method":"Runtime.enable"})"}},
               {Input::page, send(6, "session-3", R"({"id":1,"method":"Debugger.enable"})"),
                {result(6), R"(target#2 {"id":-5,"method":"NodeWorker.sendMessageToWorker","params":{"sessionId":"7","message":"{\"id\":1,\"method\":\"Debugger.enable\"}"}})"}},
               {Input::target, R"({"id":1,"result":{}})", {from_target("session-1", "target-1", R"({"id":1,"result":{}})")}, 1},
               {Input::target, R"({"id":1,"result":{}})", {from_target("session-2", "target-2", R"({"id":1,"result":{}})")}, 2},
               {Input::target, from_worker(R"({"id":1,"result":{}})"), {from_target("session-3", "target-2.worker-1", R"({"id":1,"result":{}})")}, 2},
               // A worker's session belongs to its own process only.
               {Input::target, from_worker(R"({"id":2,"result":{}})"), {}, 1},
               {Input::page, R"({"id":7,"method":"Target.getTargets"})",
                {result(7, "{\"targetInfos\":[" + process_info(1, true) + "," + process_info(2, true) + "," + process_worker_info(2, true) + "]}")}}})},
        {"a process removed: it and its worker leave the page, its connection closes, the others go on",
         with(two_processes(),
              {{Input::remove, "", {"close#2", detached("session-3", "target-2.worker-1"), destroyed("target-2.worker-1"), detached("session-2", "target-2"), destroyed("target-2")}, 2},
               {Input::remove, "", {}, 2},
               {Input::target, R"({"method":"Runtime.consoleAPICalled","params":{}})", {}, 2},
               {Input::page, send(5, "session-2", "{}"), {error(5, -32602)}},
               {Input::page, send(6, "session-1", R"({"id":1})"), {result(6), R"(target#1 {"id":1})"}},
               {Input::add, P2, {created(info("target-3", "p2.js (pid 2)", "file:///p2.js", false))}, 2}})},
        {"each process ends on its own: one lets go when its script ends, the other's connection closes",
         with(two_processes(),
              {{Input::target, WAITING_FOR_DISCONNECT, {"timer#2 150"}, 2},
               {Input::timer, "", {}, 1},
               {Input::timer, "", {"close#2", "ended finished#2"}, 2},
               {Input::page, send(5, "session-1", R"({"id":1})"), {result(5), R"(target#1 {"id":1})"}},
               {Input::target_close, "", {"ended closed#1"}, 1},
               {Input::target_close, "", {}, 2}})},
        {"the page leaves: every process's connection closes; the next page is told of them all",
         with(two_processes(),
              {{Input::page_close, "", {"close#1", "close#2"}},
               {Input::page_open, "", {}},
               {Input::page, DISCOVER, {result(1), created(process_info(1, false)), created(process_info(2, false))}}})},
        {"the same process again changes nothing; the command line's target sits beside registered ones",
         {{Input::page_open, "", {}},
          {Input::page, DISCOVER, {result(1)}},
          {Input::add, P1, {created(process_info(1, false))}, 1},
          {Input::add, P1, {}, 1},
          {Input::attach, ADDRESS, {created(main_info(false, "target-2"))}},
          {Input::gone, "", {destroyed("target-2")}},
          {Input::page, R"({"id":2,"method":"Target.getTargets"})", {result(2, "{\"targetInfos\":[" + process_info(1, false) + "]}")}}}},
        {"a registered process's default context takes its title, which the page names threads by; others stay as node wrote them",
         with(two_processes(),
              {{Input::target, R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"origin":"","name":"/usr/bin/node[2]","uniqueId":"9.8","auxData":{"isDefault":true}}}})",
                {from_target("session-2", "target-2", R"x({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"origin":"","name":"p2.js (pid 2)","uniqueId":"9.8","auxData":{"isDefault":true}}}})x")}, 2},
               {Input::target, R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":2,"origin":"","name":"vm","uniqueId":"9.9","auxData":{"isDefault":false}}}})",
                {from_target("session-2", "target-2", R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":2,"origin":"","name":"vm","uniqueId":"9.9","auxData":{"isDefault":false}}}})")}, 2}})},
        {"the command line's target keeps node's name for its context",
         with(session_open(),
              {{Input::target, R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"name":"node[7]","auxData":{"isDefault":true}}}})",
                {from_target("session-1", "target-1", R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"name":"node[7]","auxData":{"isDefault":true}}}})")}}})},
        {"the preload's own worker is never shown and runs on: resumed when it waits, then let go",
         with(session_open(),
              {{Input::target, preload_worker_attached(true),
                {R"(target {"id":-4,"method":"NodeWorker.sendMessageToWorker","params":{"sessionId":"8","message":"{\"id\":-3,\"method\":\"Runtime.runIfWaitingForDebugger\",\"params\":{}}"}})",
                 R"(target {"id":-5,"method":"NodeWorker.detach","params":{"sessionId":"8"}})"}},
               {Input::target, preload_worker_attached(false), {R"(target {"id":-6,"method":"NodeWorker.detach","params":{"sessionId":"8"}})"}},
               // Only that very name: a worker of the user's that merely contains it is shown.
               {Input::target,
                R"({"method":"NodeWorker.attachedToWorker","params":{"sessionId":"9","workerInfo":{"workerId":"3","type":"worker","title":"[worker 3] my-brimly-preload","url":""},"waitingForDebugger":false}})",
                {created(info("target-1.worker-3", "[worker 3] my-brimly-preload", "", false))}},
               {Input::page, R"({"id":9,"method":"Target.getTargets"})",
                {result(9, "{\"targetInfos\":[" + main_info(true) + "," + info("target-1.worker-3", "[worker 3] my-brimly-preload", "", false) + "]}")}}})},
    };
}

// Lines for the page's error answers and for a wrapped message that is not JSON, which the
// canonical form cannot show.
std::vector<std::string> normalise(const Step& step) {
    // Starts from describe's lines and rewrites only the page lines that the canonical form cannot
    // match.
    std::vector<std::string> lines = describe(step);
    const auto closes = static_cast<std::size_t>(
        std::count_if(step.upstreams.begin(), step.upstreams.end(), [](const UpstreamStep& u) { return u.action == UpstreamStep::Action::close; }));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!lines[k].starts_with("page ")) continue;
        const auto parsed = json::parse(std::string_view(step.to_frontend[k - closes]));
        if (!parsed) continue;
        // An error answer becomes "page-error id code", dropping the wording. For example
        // {"id":10,"error":{"code":-32600,...}} becomes "page-error 10 -32600".
        const json::Value* error_value = parsed->member("error");
        if (error_value != nullptr && error_value->member("code") != nullptr) {
            const double id = std::get<double>(parsed->member("id")->data);
            const double code = std::get<double>(error_value->member("code")->data);
            lines[k] = "page-error " + std::to_string(static_cast<long>(id)) + " " + std::to_string(static_cast<long>(code));
            continue;
        }
        const json::Value* params = parsed->member("params");
        // A forwarded target message that is not JSON is shown by its raw text: the target's "not
        // json" gives "page-raw not json".
        const std::string* message = params == nullptr ? nullptr : params->member("message") == nullptr ? nullptr : params->member("message")->as_string();
        if (message != nullptr && !json::parse(*message)) lines[k] = "page-raw " + *message;
    }
    return lines;
}

// A fresh hub per case, fed its exchanges in order. Each step's lines are compared with its
// expectations after expected_line.
TEST(TargetProtocol, ExchangesGoAsTheTableSays) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TargetProtocol hub;
        for (std::size_t k = 0; k < c.exchanges.size(); ++k) {
            const Exchange& exchange = c.exchanges[k];
            SCOPED_TRACE("exchange " + std::to_string(k) + ": " + exchange.text);
            std::vector<std::string> expect;
            for (const auto& line : exchange.expect) expect.push_back(expected_line(line));
            // Order counts: the lines must match one for one.
            EXPECT_EQ(normalise(feed(hub, exchange)), expect);
        }
    }
}

// The inner message of sendMessageToTarget must reach the target as the very bytes the page
// put in the string, whatever JSON escapes carried it: a re-encoding would be a change.
// ---- bounds on what a target announces

std::string worker_attached(const std::string& session, const std::string& worker_id, const std::string& title, const std::string& url) {
    // Every string goes through json_string, so megabyte ids and multi-byte titles still make
    // valid JSON. The worker is always announced as waiting.
    return R"({"method":"NodeWorker.attachedToWorker","params":{"sessionId":)" + json_string(session) + R"(,"workerInfo":{"workerId":)" +
           json_string(worker_id) + R"(,"type":"worker","title":)" + json_string(title) + R"(,"url":)" + json_string(url) +
           R"(},"waitingForDebugger":true}})";
}

// The page attached to the main target, whose connection is open, as session_open() leaves it.
void open_session(TargetProtocol& hub) {
    // Runs session_open's exchanges for their effect only; their Steps are not checked here.
    for (const Exchange& exchange : session_open()) feed(hub, exchange);
}

// A refused worker runs on without a debugger: released from its wait, then detached.
void expect_let_run(const Step& step, const std::string& session) {
    // The table has already checked the steps of session_open, so only the hub's state matters
    // here.
    const UpstreamStep* upstream = step.find(OWN_TARGET);
    ASSERT_NE(upstream, nullptr);
    // Exactly two messages on the main connection: first the worker is told to run, then the
    // worker is detached, both in its own session.
    ASSERT_EQ(upstream->messages.size(), 2u);
    EXPECT_NE(upstream->messages[0].find("Runtime.runIfWaitingForDebugger"), std::string::npos) << upstream->messages[0];
    EXPECT_NE(upstream->messages[1].find(R"("method":"NodeWorker.detach","params":{"sessionId":)" + json_string(session) + "}"), std::string::npos)
        << upstream->messages[1];
}

// The Console line the page is given about a refusal, or empty when the step has none.
std::string console_line(const Step& step) {
    // Looks for a message to the page whose params.message is itself JSON carrying
    // Runtime.consoleAPICalled. It checks that the message goes to the main session and returns
    // the value of its first argument.
    for (const std::string& text : step.to_frontend) {
        const auto outer = json::parse(text);
        const json::Value* params = outer ? outer->member("params") : nullptr;
        const json::Value* message = params ? params->member("message") : nullptr;
        if (message == nullptr || message->as_string() == nullptr) continue;
        const auto inner = json::parse(*message->as_string());
        // Messages whose inner text is not JSON or has no method are skipped, so a targetCreated
        // message never counts.
        if (!inner || inner->member("method") == nullptr || *inner->member("method")->as_string() != "Runtime.consoleAPICalled") continue;
        EXPECT_EQ(*params->member("sessionId")->as_string(), "session-1");
        return *(*inner->member("params")->member("args")->as_array())[0].member("value")->as_string();
    }
    return {};
}

// The first MAX_WORKERS announced workers are each shown once with nothing sent upstream. Every
// later one is let run, and all refusals together give a single Console line.
TEST(TargetProtocol, TenThousandAnnouncedWorkersLeaveTheFirstThousandShownAndTheRestRunningOn) {
    TargetProtocol hub;
    open_session(hub);
    std::size_t lines = 0;
    for (std::size_t k = 1; k <= 10'000; ++k) {
        const std::string session = "s" + std::to_string(k);
        const Step step = hub.target_message(worker_attached(session, std::to_string(k), "[worker " + std::to_string(k) + "]", ""));
        if (k <= TargetProtocol::MAX_WORKERS) {
            ASSERT_EQ(step.to_frontend.size(), 1u) << k;
            ASSERT_NE(step.to_frontend[0].find("Target.targetCreated"), std::string::npos);
            // A shown worker waits for the page; the hub sends nothing upstream for it.
            ASSERT_EQ(step.find(OWN_TARGET), nullptr) << k;
            continue;
        }
        expect_let_run(step, session);
        const std::string line = console_line(step);
        if (!line.empty()) {
            ++lines;
            // The line states the bound the refused worker met.
            EXPECT_NE(line.find("already has 1000 workers"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(lines, 1u) << "one Console line for all the refusals";

    // What node still says in a refused worker's session reaches nobody; the shown ones go on.
    EXPECT_TRUE(hub.target_message(R"({"method":"NodeWorker.receivedMessageFromWorker","params":{"sessionId":"s1001","message":"{\"id\":1,\"result\":{}}"}})").to_frontend.empty());
    const Step listed = hub.frontend_message(R"({"id":50,"method":"Target.getTargets"})");
    ASSERT_EQ(listed.to_frontend.size(), 1u);
    const auto targets = json::parse(listed.to_frontend[0]);
    // The list holds the main target plus exactly MAX_WORKERS workers: no refused one.
    EXPECT_EQ(targets->member("result")->member("targetInfos")->as_array()->size(), 1 + TargetProtocol::MAX_WORKERS);

    // The bound is on the workers there are: one gone, the next is shown.
    EXPECT_EQ(hub.target_message(R"({"method":"NodeWorker.detachedFromWorker","params":{"sessionId":"s7"}})").to_frontend.size(), 1u);
    // One worker gone leaves MAX_WORKERS - 1, so the next is shown under a name built from its
    // worker id.
    const Step next = hub.target_message(worker_attached("s20000", "20000", "[worker 20000]", ""));
    ASSERT_EQ(next.to_frontend.size(), 1u);
    EXPECT_NE(next.to_frontend[0].find("target-1.worker-20000"), std::string::npos);
}

TEST(TargetProtocol, LongIdsAreRefusedAndLongNamesCut) {
    // An id of exactly MAX_ID_BYTES is accepted and one byte more is refused, whether in the
    // session id or the worker id.
    const std::string id_at_bound(TargetProtocol::MAX_ID_BYTES, '7');
    const std::string id_past(TargetProtocol::MAX_ID_BYTES + 1, '7');
    struct IdCase {
        const char* name;
        std::string session;
        std::string worker_id;
        bool shown;
    };
    const IdCase id_cases[] = {
        {"ids at the bound", id_at_bound, id_at_bound, true},
        {"a session id past it", id_past, "1", false},
        {"a worker id past it", "9", id_past, false},
        {"a megabyte id", std::string(1 << 20, 'x'), "1", false},
    };
    // Each case gets a fresh hub, so earlier workers cannot count against the bound.
    for (const IdCase& c : id_cases) {
        SCOPED_TRACE(c.name);
        TargetProtocol hub;
        open_session(hub);
        const Step step = hub.target_message(worker_attached(c.session, c.worker_id, "w", ""));
        if (c.shown) {
            ASSERT_EQ(step.to_frontend.size(), 1u);
            EXPECT_NE(step.to_frontend[0].find("Target.targetCreated"), std::string::npos);
            continue;
        }
        expect_let_run(step, c.session);
        // The refusal's Console line names the bound in bytes.
        EXPECT_NE(console_line(step).find("longer than 1024 bytes"), std::string::npos);
    }

    // A title past the bound whose cut would fall inside "é" (two bytes), and a url past it.
    TargetProtocol hub;
    open_session(hub);
    // The cut at MAX_NAME_BYTES would fall between the two bytes of "é", so the title must stop
    // before it. If the bound were 10, nine 't's plus é plus "tail" would come back as the nine
    // 't's.
    const std::string title = std::string(TargetProtocol::MAX_NAME_BYTES - 1, 't') + "\xC3\xA9" + "tail";
    // The url is all ASCII, so its cut falls exactly at MAX_NAME_BYTES.
    const std::string url = "file:///" + std::string(TargetProtocol::MAX_NAME_BYTES * 2, 'u');
    const Step step = hub.target_message(worker_attached("5", "5", title, url));
    ASSERT_EQ(step.to_frontend.size(), 1u);
    const auto created = json::parse(step.to_frontend[0]);
    const json::Value* info = created->member("params")->member("targetInfo");
    // The expected title is one byte short of the bound.
    EXPECT_EQ(*info->member("title")->as_string(), title.substr(0, TargetProtocol::MAX_NAME_BYTES - 1));
    EXPECT_EQ(*info->member("url")->as_string(), url.substr(0, TargetProtocol::MAX_NAME_BYTES));
}

// Decoding the envelope's JSON string gives the inner text; it must be passed on as decoded, with
// no re-encoding of the JSON inside it.
TEST(TargetProtocol, InnerMessagesPassUnchanged) {
    TargetProtocol hub;
    for (const auto& exchange : session_open()) feed(hub, exchange);
    // The envelope writes the inner text with escapes of its own (\u00e9, \/); the inner text
    // holds escapes that must stay escapes (\u00e9, \ud83d\ude00) and a trailing blank.
    const std::string envelope =
        R"({"id":4,"method":"Target.sendMessageToTarget","params":{"message":"{\"s\":\"\u00e9\\u00e9\\ud83d\\ude00 \/\"} ","sessionId":"session-1"}})";
    const std::string inner = R"({"s":"é\u00e9\ud83d\ude00 /"} )";
    const Step step = hub.frontend_message(envelope);
    ASSERT_EQ(step.upstreams.size(), 1u);
    ASSERT_EQ(step.upstreams[0].messages.size(), 1u);
    EXPECT_EQ(step.upstreams[0].messages[0], inner);

    const std::string from_node = "{\"method\":\"Runtime.consoleAPICalled\",\"params\":{\"t\":\"\x01\\u0001 ✓\"}}";
    const Step back = hub.target_message(from_node);
    ASSERT_EQ(back.to_frontend.size(), 1u);
    const auto wrapped = json::parse(back.to_frontend[0]);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(*wrapped->member("params")->member("message")->as_string(), from_node);
}

// scan_envelope reads only the top-level id and method. It gives no value for text that is not one
// whole JSON object. A non-integer id, a non-string method or an id past the range of int64 count
// as absent.
TEST(Envelope, ReadsIdAndMethodOfTheTopLevelOnly) {
    struct Row {
        std::string text;
        bool object;
        std::optional<std::int64_t> id;
        std::optional<std::string> method;
    };
    // Nested "id" and "method" members, and braces or quotes inside strings, must not be taken for
    // top-level ones.
    const std::vector<Row> rows = {
        {R"({"id":-3,"result":{}})", true, -3, std::nullopt},
        {R"( { "method" : "NodeRuntime.waitingForDisconnect" , "params" : { } } )", true, std::nullopt, "NodeRuntime.waitingForDisconnect"},
        {R"({"params":{"id":5,"method":"inner"},"method":"outer"})", true, std::nullopt, "outer"},
        {R"({"params":{"s":"}\"{"},"id":12})", true, 12, std::nullopt},
        // A quote ends a string after an even run of backslashes, not after an odd one.
        {R"({"a":"x\\","id":3})", true, 3, std::nullopt},
        {R"({"a":"\\\"}\\\\","id":4})", true, 4, std::nullopt},
        {R"({"a":"\"","method":"M"})", true, std::nullopt, "M"},
        {R"({"a":"x\)", false, std::nullopt, std::nullopt},
        {R"({"id":1.5,"method":7})", true, std::nullopt, std::nullopt},
        // A repeated name counts by its first occurrence, as for the JSON reader.
        {R"({"method":"A","id":"x","method":"B","id":4})", true, std::nullopt, "A"},
        {R"({"id":99999999999999999999})", true, std::nullopt, std::nullopt},
        {R"({})", true, std::nullopt, std::nullopt},
        {R"([{"id":1}])", false, std::nullopt, std::nullopt},
        {R"({"id":1)", false, std::nullopt, std::nullopt},
        {R"({"id":1} x)", false, std::nullopt, std::nullopt},
        {R"({"a":"unterminated)", false, std::nullopt, std::nullopt},
        {R"({"a":[[[[)", false, std::nullopt, std::nullopt},
        {"{\"a\":" + std::string(100000, '[') + "}", false, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 80));
        // The value holds id as an optional int64 and method as an optional string.
        const auto envelope = scan_envelope(row.text);
        ASSERT_EQ(envelope.has_value(), row.object);
        if (!envelope) continue;
        EXPECT_EQ(envelope->id, row.id);
        EXPECT_EQ(envelope->method.has_value(), row.method.has_value());
        if (envelope->method && row.method) {
            EXPECT_EQ(*envelope->method, *row.method);
        }
    }
}

// json_string escapes quotes, backslashes and bytes below 0x20, and nothing else.
TEST(JsonString, EscapesWhatJsonRequiresAndNothingElse) {
    EXPECT_EQ(json_string(""), "\"\"");
    // The slash stays as it is; only the quote and the backslash get a backslash.
    EXPECT_EQ(json_string("a\"b\\c/d"), R"("a\"b\\c/d")");
    EXPECT_EQ(json_string("\n\r\t\b\f\x01\x1f\x7f"), "\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\"");
    // UTF-8 text, including a four-byte emoji, passes unescaped.
    EXPECT_EQ(json_string("é ✓ 😀"), "\"é ✓ 😀\"");
    // Every byte value round-trips through the project's reader.
    std::string all;
    // Bytes 1 through 0x7F, in order, as one string.
    for (int c = 1; c < 0x80; ++c) all.push_back(static_cast<char>(c));
    const auto back = json::parse(json_string(all));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->as_string(), all);
}

}  // namespace
}  // namespace brimly::hub

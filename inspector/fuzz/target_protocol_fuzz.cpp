// Feeds arbitrary page and target messages, and the relay's other inputs, to the hub's core in
// an arbitrary order. Input: records separated by 0xFF bytes; a record's first byte picks the
// input, the rest is the message. Beyond "no crash, no sanitizer report" it checks: every
// message for the page or the target is one valid JSON document whenever what came in was
// valid UTF-8 (the relay's WebSocket text frames always are), except that a target message
// that was not JSON reaches the page wrapped but unread (the wrapper is JSON all the same); and
// the envelope scanner agrees with the full reader about every message that is a JSON object.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "common/json_reader.hpp"
#include "hub/envelope.hpp"
#include "hub/target_protocol.hpp"

namespace {

using brimly::hub::Step;
using brimly::hub::TargetProtocol;

[[noreturn]] void violated(const char* what, std::string_view detail) {
    std::fprintf(stderr, "invariant violated: %s: %.*s\n", what, static_cast<int>(detail.size() > 400 ? 400 : detail.size()), detail.data());
    std::abort();
}

void check_envelope(std::string_view text) {
    const auto parsed = brimly::json::parse(text);
    if (!parsed || parsed->as_object() == nullptr) return;
    const auto envelope = brimly::hub::scan_envelope(text);
    if (!envelope) violated("scanner refused an object", text);
    const brimly::json::Value* id = parsed->member("id");
    if (id != nullptr) {
        const double* number = std::get_if<double>(&id->data);
        // The scanner takes integers written as such; the reader also reads 1e3 or 1.0 as one.
        if (envelope->id && (number == nullptr || *number != static_cast<double>(*envelope->id))) violated("id differs", text);
    } else if (envelope->id) {
        violated("id where there is none", text);
    }
    const brimly::json::Value* method = parsed->member("method");
    const std::string* name = method == nullptr ? nullptr : method->as_string();
    // Escaped method names are read as written, so compare only plain ones.
    if (name != nullptr && name->find('\\') == std::string::npos && envelope->method &&
        envelope->method->find('\\') == std::string_view::npos && *envelope->method != *name) {
        violated("method differs", text);
    }
    if (name != nullptr && !envelope->method) violated("method missed", text);
}

void check_out(const Step& step, bool input_valid) {
    if (!input_valid) return;
    for (const auto& text : step.to_frontend) {
        if (!brimly::json::parse(text)) violated("page message is not JSON", text);
    }
    for (const auto& upstream : step.upstreams) {
        for (const auto& text : upstream.messages) {
            // What the page put in a sendMessageToTarget goes on unread, JSON or not; what the
            // hub writes itself must be JSON.
            if (text.starts_with("{\"id\":-") && !brimly::json::parse(text)) violated("hub request is not JSON", text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TargetProtocol hub;
    // Start from an open session, so short inputs reach the deep states.
    hub.frontend_connected();
    hub.attach_target("127.0.0.1:9229/x", false, "file:///app.js");
    hub.frontend_message(R"({"id":1,"method":"Target.setDiscoverTargets","params":{"discover":true}})");
    hub.frontend_message(R"({"id":2,"method":"Target.attachToTarget","params":{"targetId":"target-1","flatten":false}})");
    hub.target_opened();

    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\xff', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view record = input.substr(start, end - start);
        start = end + 1;
        if (record.empty()) continue;
        const std::string_view text = record.substr(1);
        const bool valid = brimly::is_valid_utf8(text);
        Step step;
        switch (static_cast<unsigned char>(record[0]) % 10) {
            case 0:
            case 1:
            case 2: step = hub.frontend_message(text); break;
            case 3:
            case 4:
            case 5: step = hub.target_message(text); break;
            case 6:
                // The owner's addresses come from discovery, which takes only UTF-8 text.
                if (valid) step = hub.attach_target(std::string(text), false, {});
                break;
            case 7: step = hub.target_opened(); break;
            case 8: step = (text.size() % 2 == 0) ? hub.target_closed() : hub.target_gone(); break;
            case 9: step = (text.size() % 2 == 0) ? hub.frontend_closed() : hub.frontend_connected(); break;
        }
        check_out(step, valid);
        check_envelope(text);
    }
    return 0;
}

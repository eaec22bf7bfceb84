/*
 * Decides whether an HTTP request on the hub's port is a valid process registration, and if it is,
 * turns its JSON body into a Registration. check_registration_head looks only at the head, so a
 * request can be refused before its body is read. check_registration repeats those checks, then
 * validates the body field by field, and only after that checks that the pid is new and that there
 * is room for it. The inspector address is accepted only on an IPv4 or IPv6 loopback literal and
 * is returned without its scheme.
 */
#include "hub/registration_check.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/json_reader.hpp"

namespace brimly::hub {

namespace {

constexpr std::string_view REGISTER_PATH = "/register/";

Refusal malformed(std::string why) { return Refusal{400, std::move(why)}; }

// Accepts only a JSON number with no fraction whose magnitude is at most 2147483647: 12.0 gives
// 12, while 12.5, a string or a missing member give none.
std::optional<std::int64_t> integer_member(const json::Value& object, std::string_view name) {
    const json::Value* value = object.member(name);
    const double* number = value == nullptr ? nullptr : std::get_if<double>(&value->data);
    if (number == nullptr || std::trunc(*number) != *number || std::fabs(*number) > 2147483647.0) return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

const std::string* string_member(const json::Value& object, std::string_view name) {
    const json::Value* value = object.member(name);
    return value == nullptr ? nullptr : value->as_string();
}

bool is_path_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
           c == '~' || c == '/';
}

// "ws://127.0.0.1:<port>/<path>" or "ws://[::1]:<port>/<path>" into "host:port/path": the hub
// connects only to an inspector on this machine's loopback, whatever a registration claims.
std::optional<std::string> loopback_ws_address(std::string_view ws) {
    constexpr std::string_view SCHEME = "ws://";
    if (!ws.starts_with(SCHEME)) return std::nullopt;
    std::string_view rest = ws.substr(SCHEME.size());
    std::string_view host;
    // Whichever literal matches is kept as the host prefix, colon included; "localhost" or any
    // other name leaves host empty and is refused.
    for (const std::string_view loopback : {std::string_view("127.0.0.1:"), std::string_view("[::1]:")}) {
        if (rest.starts_with(loopback)) host = loopback;
    }
    if (host.empty()) return std::nullopt;
    const std::string_view after_host = rest.substr(host.size());
    const std::size_t slash = after_host.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view port_text = after_host.substr(0, slash);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The port must be all digits with no leading zero, from 1 to 65535: "9229" passes, while
    // "09229", "0", "" and "70000" fail.
    if (error != std::errc{} || end != port_text.data() + port_text.size() || port_text.starts_with('0') || port == 0 || port > 65535) {
        return std::nullopt;
    }
    // The path goes on the hub's own request line: nothing that could end it or start another.
    const std::string_view path = after_host.substr(slash + 1);
    if (path.empty() || !std::all_of(path.begin(), path.end(), is_path_character)) return std::nullopt;
    return std::string(rest);
}

}  // namespace

std::optional<Refusal> check_registration_head(const RegistrationHead& head, std::string_view token, std::uint16_t port) {
    // A missing Host compares unequal to the expected string and is refused like a wrong one.
    if (head.host != "127.0.0.1:" + std::to_string(port)) return Refusal{403, "host not allowed"};
    // Any Origin header is refused, whatever its value, even an empty one.
    if (head.origin) return Refusal{403, "origin not allowed"};
    if (!head.target.starts_with(REGISTER_PATH) || !same_secret(head.target.substr(REGISTER_PATH.size()), token)) {
        return Refusal{404, "not found"};
    }
    if (head.method != "POST") return Refusal{405, "method not allowed"};
    // A Transfer-Encoding is refused outright, so a body's size is always known before it is read;
    // the length is then held to MAX_REGISTRATION_BODY.
    if (head.chunked || !head.content_length) return Refusal{411, "length required"};
    if (*head.content_length > MAX_REGISTRATION_BODY) return Refusal{413, "registration too large"};
    return std::nullopt;
}

std::expected<Registration, Refusal> check_registration(const RegistrationHead& head, std::string_view body, std::string_view token,
                                                        std::uint16_t port, const std::vector<std::int64_t>& registered_pids) {
    if (auto refusal = check_registration_head(head, token, port)) return std::unexpected(std::move(*refusal));
    // The head check above guarantees that content_length is present here; a body cut short or
    // running long is refused as malformed.
    if (body.size() != *head.content_length) return std::unexpected(malformed("body length differs from Content-Length"));
    const auto parsed = json::parse(body);
    if (!parsed || parsed->as_object() == nullptr) return std::unexpected(malformed("not a JSON object"));
    Registration out;
    const auto pid = integer_member(*parsed, "pid");
    const auto ppid = integer_member(*parsed, "ppid");
    const std::string* title = string_member(*parsed, "title");
    const std::string* cwd = string_member(*parsed, "cwd");
    const std::string* ws = string_member(*parsed, "ws");
    const json::Value* argv = parsed->member("argv");
    // Every field is read before any is judged, and the checks run in a fixed order, so a body
    // with several bad fields gets the message for the first one.
    if (!pid || *pid <= 0) return std::unexpected(malformed("pid must be a positive integer"));
    if (!ppid || *ppid < 0) return std::unexpected(malformed("ppid must be an integer"));
    if (title == nullptr || cwd == nullptr || ws == nullptr) return std::unexpected(malformed("title, cwd and ws must be strings"));
    if (argv == nullptr || argv->as_array() == nullptr) return std::unexpected(malformed("argv must be an array of strings"));
    // A single non-string element refuses the whole registration; out.argv is filled as the loop
    // goes and is discarded with the refusal.
    for (const json::Value& word : *argv->as_array()) {
        if (word.as_string() == nullptr) return std::unexpected(malformed("argv must be an array of strings"));
        out.argv.push_back(*word.as_string());
    }
    auto address = loopback_ws_address(*ws);
    if (!address) return std::unexpected(malformed("ws must be a ws:// address on loopback"));
    // The duplicate check comes before the limit, so with 1,000 processes registered a repeated
    // pid gets 409 rather than 503.
    if (std::find(registered_pids.begin(), registered_pids.end(), *pid) != registered_pids.end()) {
        return std::unexpected(Refusal{409, "pid already registered"});
    }
    // With 999 processes registered a new one is taken; with 1,000 it is refused.
    if (registered_pids.size() >= MAX_REGISTERED) return std::unexpected(Refusal{503, "too many processes registered"});
    out.pid = *pid;
    out.ppid = *ppid;
    out.title = *title;
    out.cwd = *cwd;
    out.ws_address = std::move(*address);
    return out;
}

std::string registration_title(const Registration& registration) {
    // An empty title falls back to "node": pid 42 with title "" gives "node (pid 42)".
    return (registration.title.empty() ? std::string("node") : registration.title) + " (pid " + std::to_string(registration.pid) + ")";
}

}  // namespace brimly::hub

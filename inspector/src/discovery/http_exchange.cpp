#include "discovery/http_exchange.hpp"

#include <algorithm>
#include <charconv>
#include <vector>
#include <thread>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "discovery/socket.hpp"

namespace brimly {

namespace {

constexpr std::string_view SEPARATOR = "\r\n\r\n";
constexpr std::size_t FIRST_RECEIVE_CAPACITY = std::size_t{64} << 10;
constexpr std::size_t RECEIVE_CHUNK = std::size_t{64} << 10;

using Clock = std::chrono::steady_clock;

// What is left of the attempt, rounded up to whole milliseconds; zero or less once it is spent.
std::chrono::milliseconds time_left(Clock::time_point deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
}

std::string connect_context(std::string_view inspector_address) {
    std::string text = "connect to inspector at ";
    text.append(inspector_address);
    return text;
}

// The address as socket addresses: a literal without the resolver.
Result<std::vector<net::SocketAddress>> resolve_inspector(const InspectorAddress& inspector_address) {
    const auto& endpoint = inspector_address.endpoint;
    if (!endpoint) return fail(endpoint.error());
    if (endpoint->literal) return std::vector<net::SocketAddress>{*endpoint->literal};
    return net::resolve(endpoint->host, endpoint->port);
}

Result<std::unique_ptr<net::Connection>> connect_inspector(const InspectorAddress& inspector_address,
                                                           Clock::time_point deadline) {
    auto addresses = resolve_inspector(inspector_address);
    if (!addresses) return fail(std::move(addresses.error()).wrap(connect_context(inspector_address.typed)));
    auto connection = connect_first(*addresses, deadline);
    if (!connection) return fail(std::move(connection.error()).wrap(connect_context(inspector_address.typed)));
    return connection;
}

// One receive of at most buffer.size() bytes that waits no longer than RECEIVE_TIMEOUT nor past
// the attempt's deadline; either limit fails with the same timeout error.
Result<std::size_t> receive_before(net::Connection& connection, std::span<char> buffer, Clock::time_point deadline) {
    const auto left = time_left(deadline);
    if (left.count() <= 0) return fail(net::receive_timed_out());
    if (auto set = connection.set_receive_timeout(std::min(left, RECEIVE_TIMEOUT)); !set) return fail(std::move(set.error()));
    return connection.receive(buffer);
}

// Everything up to the close, or up to the declared length, holding at most RESPONSE_SIZE_LIMIT.
// Each receive lands in a fixed chunk, so the unused part of the response is never touched.
Result<std::string> receive_response(net::Connection& connection, Clock::time_point deadline) {
    std::string response;
    response.reserve(FIRST_RECEIVE_CAPACITY);
    std::vector<char> chunk(RECEIVE_CHUNK);
    ResponseFraming framing;
    while (!framing.complete(response)) {
        if (response.size() == RESPONSE_SIZE_LIMIT) {
            // Full: one more byte decides between a response of exactly the limit and one too big.
            char probe;
            auto n = receive_before(connection, std::span(&probe, 1), deadline);
            if (!n) return fail(std::move(n.error()));
            if (*n == 0) break;
            return fail("inspector response is larger than " + std::to_string(RESPONSE_SIZE_LIMIT) + " bytes");
        }
        const std::size_t room = std::min(chunk.size(), RESPONSE_SIZE_LIMIT - response.size());
        auto n = receive_before(connection, std::span(chunk.data(), room), deadline);
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) break;
        if (response.size() + *n > response.capacity()) {
            // Doubling from 64 KiB lands exactly on the limit, which is a power of two.
            response.reserve(std::min(std::max(response.capacity() * 2, response.size() + *n), RESPONSE_SIZE_LIMIT));
        }
        response.append(chunk.data(), *n);
    }
    return response;
}


std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

Result<std::unique_ptr<net::Connection>> connect_first(const std::vector<net::SocketAddress>& addresses,
                                                       std::chrono::steady_clock::time_point deadline) {
    if (addresses.empty()) return fail("could not resolve to any addresses");
    std::optional<ErrorChain> last_failure;
    // Refused only when every address refused: one that timed out may be a live peer behind a
    // slow or lossy path.
    bool all_refused = true;
    for (const auto& address : addresses) {
        const auto left = time_left(deadline);
        if (left.count() <= 0) {
            last_failure = net::connect_timed_out();
            all_refused = false;
            break;
        }
        auto connection = net::connect(address, std::min(left, RECEIVE_TIMEOUT));
        if (connection) return connection;
        all_refused = all_refused && connection.error().kind() == FailureKind::connection_refused;
        last_failure = std::move(connection.error());
    }
    return fail(std::move(*last_failure).of_kind(all_refused ? FailureKind::connection_refused : FailureKind::other));
}

std::string build_request(std::string_view inspector_address) {
    std::string request = "GET ";
    request.append(TARGET_LIST_PATH);
    request.append(" HTTP/1.0\r\nHost: ");
    request.append(inspector_address);
    request.append("\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
    return request;
}

std::optional<std::size_t> declared_content_length(std::string_view head) {
    std::optional<std::size_t> found;
    std::size_t start = head.find('\n');  // the status line is no header
    while (start != std::string_view::npos) {
        ++start;
        const std::size_t end = head.find('\n', start);
        std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !ascii::equals_ignoring_case(line.substr(0, colon), "content-length")) {
            continue;
        }
        const std::string_view value = trim_blanks(line.substr(colon + 1));
        std::size_t length = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (value.empty() || value.front() < '0' || value.front() > '9' || ec != std::errc{} ||
            ptr != value.data() + value.size()) {
            return std::nullopt;
        }
        if (found && *found != length) return std::nullopt;
        found = length;
    }
    return found;
}

bool ResponseFraming::complete(std::string_view received) {
    if (!body_start_) {
        // Resume a few bytes back so a separator split across receives is still seen.
        const std::size_t from = scanned_ >= SEPARATOR.size() - 1 ? scanned_ - (SEPARATOR.size() - 1) : 0;
        const std::size_t at = received.find(SEPARATOR, from);
        scanned_ = received.size();
        if (at == std::string_view::npos) return false;
        body_start_ = at + SEPARATOR.size();
        content_length_ = declared_content_length(received.substr(0, at));
    }
    return content_length_ && received.size() - *body_start_ >= *content_length_;
}

Result<std::string> interpret_response(std::string_view response) {
    if (!is_valid_utf8(response)) return fail("stream did not contain valid UTF-8");
    const std::size_t separator = response.find(SEPARATOR);
    if (separator == std::string_view::npos) return fail("malformed HTTP response from inspector");
    const std::string_view head = response.substr(0, separator);
    std::string_view status_line = head.substr(0, head.find('\n'));
    if (status_line.size() < head.size() && status_line.ends_with('\r')) status_line.remove_suffix(1);
    if (status_line.find("200") == std::string_view::npos) {
        std::string message = "inspector returned non-200: ";
        message.append(escape_controls(status_line, false));
        return fail(std::move(message));
    }
    return std::string(response.substr(separator + SEPARATOR.size()));
}

Result<std::string> fetch_target_list_once(const InspectorAddress& inspector_address) {
    const auto deadline = Clock::now() + ATTEMPT_LIMIT;
    auto connection = connect_inspector(inspector_address, deadline);
    if (!connection) return fail(std::move(connection.error()));
    if (auto set = (*connection)->set_receive_timeout(RECEIVE_TIMEOUT); !set) return fail(std::move(set.error()));
    if (auto sent = (*connection)->send_all(build_request(inspector_address.typed)); !sent) {
        return fail(std::move(sent.error()));
    }
    auto response = receive_response(**connection, deadline);
    connection->reset();  // closed before any pause
    if (!response) return fail(std::move(response.error()));
    return interpret_response(*response);
}

Result<std::string> retry_within(std::chrono::steady_clock::duration window,
                                 std::chrono::steady_clock::duration pause,
                                 const std::function<Result<std::string>()>& attempt) {
    const auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
        auto result = attempt();
        if (result || std::chrono::steady_clock::now() >= deadline) return result;
        std::this_thread::sleep_for(pause);
    }
}

Result<std::string> fetch_target_list(const InspectorAddress& inspector_address) {
    return retry_within(DISCOVERY_WINDOW, RETRY_PAUSE, [&] { return fetch_target_list_once(inspector_address); });
}

}  // namespace brimly

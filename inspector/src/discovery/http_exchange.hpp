#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_chain.hpp"
#include "discovery/inspector_address.hpp"
#include "discovery/socket.hpp"

// The HTTP/1.0 exchange for the inspector's target list, written by hand: the request must be
// exactly these bytes and the answer is checked in a way no HTTP client library offers.
namespace brimly {

using namespace std::chrono_literals;

inline constexpr std::string_view TARGET_LIST_PATH = "/json";
inline constexpr std::chrono::milliseconds DISCOVERY_WINDOW = 5s;
inline constexpr std::chrono::milliseconds RETRY_PAUSE = 150ms;
inline constexpr std::chrono::milliseconds RECEIVE_TIMEOUT = 3s;
// The longest one attempt may take in all, connects and receives together: a peer that drips a
// byte every few seconds never trips RECEIVE_TIMEOUT, yet the run must end in about the window
// plus one slow attempt.
inline constexpr std::chrono::milliseconds ATTEMPT_LIMIT = DISCOVERY_WINDOW + RECEIVE_TIMEOUT;
// A target list is a few kilobytes; a peer that sends more than this is not an inspector.
inline constexpr std::size_t RESPONSE_SIZE_LIMIT = std::size_t{16} << 20;

// Runs fetch_target_list_once until it succeeds or DISCOVERY_WINDOW has passed; only the last failure is kept.
Result<std::string> fetch_target_list(const InspectorAddress& inspector_address);
// One attempt: connect, send the request, read the answer, check it; the body on success.
Result<std::string> fetch_target_list_once(const InspectorAddress& inspector_address);

// The first of `addresses` that accepts a connection, each tried in turn within `deadline`, or the
// last failure: of kind connection_refused only when every address refused.
Result<std::unique_ptr<net::Connection>> connect_first(const std::vector<net::SocketAddress>& addresses,
                                                       std::chrono::steady_clock::time_point deadline);

// The retry rule on its own: at least one attempt; a failure at or past the deadline is final.
Result<std::string> retry_within(std::chrono::steady_clock::duration window,
                                 std::chrono::steady_clock::duration pause,
                                 const std::function<Result<std::string>()>& attempt);

std::string build_request(std::string_view inspector_address);

// The value of the head's Content-Length header (case-insensitive name), or none when it is
// absent, malformed or given twice with different values.
std::optional<std::size_t> declared_content_length(std::string_view head);

// Decides when a response is whole before the peer closes: once the header block is complete and
// the body holds as many bytes as Content-Length declares. Fed the growing response after each
// receive; scans every byte once.
class ResponseFraming {
public:
    bool complete(std::string_view received);

private:
    std::size_t scanned_ = 0;
    std::optional<std::size_t> body_start_;
    std::optional<std::size_t> content_length_;
};

// The checks on a whole response: UTF-8, the blank line, a status line holding "200". The body.
Result<std::string> interpret_response(std::string_view response);

}  // namespace brimly

#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/upgrade_check.hpp"

// Who may register a process with the hub. The registration path sits on the same loopback port
// as the page's socket, where every local program and every web page the user has open can reach
// it: only the command's own processes, which alone know the run's token, may register, and what
// they register makes the hub connect somewhere, so only to an inspector on loopback. A browser
// page always sends an Origin; the preload never does.
namespace brimly::hub {

inline constexpr std::size_t MAX_REGISTRATION_BODY = 65536;
inline constexpr std::size_t MAX_REGISTERED = 1000;

struct RegistrationHead {
    std::string_view method;                 // the request line's method
    std::string_view target;                 // the request line's path
    std::optional<std::string_view> host;    // absent when the request has none
    std::optional<std::string_view> origin;
    std::optional<std::uint64_t> content_length;  // absent without a Content-Length
    bool chunked = false;                    // a Transfer-Encoding was given
};

// What a process told the hub of itself.
struct Registration {
    std::int64_t pid = 0;
    std::int64_t ppid = 0;
    std::string title;
    std::vector<std::string> argv;
    std::string cwd;
    std::string ws_address;  // the inspector's WebSocket address without its scheme: 127.0.0.1:port/path
};

// None when the head may be followed by its body: Host exactly "127.0.0.1:" + port (403), no
// Origin (403), the path exactly "/register/" + token (404), POST (405), a Content-Length of at
// most MAX_REGISTRATION_BODY and no Transfer-Encoding (411 without a length, 413 over it). In
// that order: who asks before what is asked, as for the page's socket.
std::optional<Refusal> check_registration_head(const RegistrationHead& head, std::string_view token, std::uint16_t port);

// The registration itself, once its body is read: the head's checks again, then the body (400
// when it is not one JSON object with an integer pid > 0, an integer ppid >= 0, strings title and
// cwd, an array of strings argv, and a ws of "ws://127.0.0.1:<port>/<path>" or
// "ws://[::1]:<port>/<path>"), then room for it: 409 when `registered_pids` holds its pid
// already, 503 when MAX_REGISTERED are registered.
std::expected<Registration, Refusal> check_registration(const RegistrationHead& head, std::string_view body, std::string_view token,
                                                        std::uint16_t port, const std::vector<std::int64_t>& registered_pids);

// How the page names a registered process: "<title> (pid <pid>)".
std::string registration_title(const Registration& registration);

}  // namespace brimly::hub

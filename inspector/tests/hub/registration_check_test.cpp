/*
 * Tests check_registration and check_registration_head, which vet an HTTP request by which a
 * process registers its inspector address. In the first test, each table row starts from an
 * accepted request, changes one thing, and runs the full check with the body. It then runs the
 * head-only check, which must already give every status that needs no body (403, 404, 405, 411,
 * 413) and nothing for the rest. A second test checks the fields returned for an accepted body and
 * the title built from them.
 */
#include "hub/registration_check.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace brimly::hub {
namespace {

// The token a target must carry right after "/register/". A row that changes only its last
// character to upper case expects 404, so the comparison is case-sensitive.
constexpr std::string_view TOKEN = "00112233445566778899aabbccddeeff";
constexpr std::uint16_t PORT = 4000;

// pid is pasted in unquoted, so rows can give it as text ("\"41\""), 0 or 41.5. extra goes right
// after the ws member and must begin with a comma.
std::string body_with(const std::string& ws, const std::string& pid = "41", const std::string& extra = "") {
    return R"({"pid":)" + pid + R"(,"ppid":7,"title":"app.js","argv":["/usr/bin/node","/w/app.js"],"cwd":"/w","ws":")" + ws + "\"" + extra + "}";
}
// The body every row sends unless it sets its own; its ws address is loopback IPv4 with a port and
// a path.
const std::string GOOD_BODY = body_with("ws://127.0.0.1:35000/6f1c2d3e-aaaa-4bbb-8ccc-0123456789ab");

// A registration of exactly `size` bytes, padded with a member of its own.
std::string body_of_size(std::size_t size) {
    // bare is the length of the same body with an empty "x" member. Padding that member with size
    // - bare 'x' characters makes the whole body exactly size bytes, so size must be at least
    // bare.
    const std::size_t bare = body_with("ws://127.0.0.1:35000/a", "41", R"(,"x":"")").size();
    return body_with("ws://127.0.0.1:35000/a", "41", R"(,"x":")" + std::string(size - bare, 'x') + "\"");
}

// Rows run in order with no shared state, because each builds its own head and registered list.
TEST(RegistrationCheck, OnlyTheCommandsOwnProcessesRegisterAndOnlyLoopbackInspectors) {
    // Every default describes the accepted request, so a row names only the field under test and
    // its expected status.
    struct Row {
        std::string name;
        std::string method = "POST";
        std::string target = "/register/" + std::string(TOKEN);
        std::optional<std::string> host = "127.0.0.1:4000";
        std::optional<std::string> origin{};
        std::optional<std::uint64_t> length{};  // the body's own when absent
        bool chunked = false;
        std::string body = GOOD_BODY;
        std::size_t registered = 0;  // pids 1000000.. already registered
        int status = 0;              // 0: accepted
    };
    // The rows pin the order of the checks. An Origin with a bad token gets 403, not 404. A
    // duplicate pid gets 409. The count limit is on the processes already there: MAX_REGISTERED -
    // 1 registered still accepts one more, while MAX_REGISTERED gets 503.
    const std::vector<Row> rows = {
        {.name = "the preload's registration"},
        {.name = "an inspector on IPv6 loopback", .body = body_with("ws://[::1]:35000/6f1c")},
        {.name = "a wrong token", .target = "/register/00112233445566778899aabbccddeefF", .status = 404},
        {.name = "the page's path", .target = "/" + std::string(TOKEN), .status = 404},
        {.name = "the token with more after it", .target = "/register/" + std::string(TOKEN) + "/x", .status = 404},
        {.name = "no token", .target = "/register/", .status = 404},
        {.name = "a name for the host (DNS rebinding)", .host = "localhost:4000", .status = 403},
        {.name = "another port", .host = "127.0.0.1:4001", .status = 403},
        {.name = "no host", .host = std::nullopt, .status = 403},
        {.name = "an Origin, as every browser page sends", .origin = "http://example.com", .status = 403},
        {.name = "even the program's own page's Origin", .origin = "devtools://localhost", .status = 403},
        // Who asks comes first: a page elsewhere learns nothing of the token.
        {.name = "an Origin with a wrong token", .target = "/register/x", .origin = "null", .status = 403},
        {.name = "GET", .method = "GET", .status = 405},
        {.name = "no length", .length = std::nullopt, .chunked = true, .status = 411},
        {.name = "a body over 64 KiB", .length = MAX_REGISTRATION_BODY + 1, .status = 413},
        {.name = "a body of 64 KiB exactly", .body = body_of_size(MAX_REGISTRATION_BODY)},
        {.name = "a body shorter than its length", .length = GOOD_BODY.size() + 1, .status = 400},
        {.name = "not JSON", .body = "pid=41", .status = 400},
        {.name = "an array", .body = "[" + GOOD_BODY + "]", .status = 400},
        {.name = "a pid that is text", .body = body_with("ws://127.0.0.1:35000/a", "\"41\""), .status = 400},
        {.name = "a pid of 0", .body = body_with("ws://127.0.0.1:35000/a", "0"), .status = 400},
        {.name = "a fractional pid", .body = body_with("ws://127.0.0.1:35000/a", "41.5"), .status = 400},
        {.name = "no title", .body = R"({"pid":41,"ppid":7,"argv":[],"cwd":"/w","ws":"ws://127.0.0.1:35000/a"})", .status = 400},
        {.name = "argv with a number", .body = R"({"pid":41,"ppid":7,"title":"a","argv":[1],"cwd":"/w","ws":"ws://127.0.0.1:35000/a"})", .status = 400},
        {.name = "an inspector on another machine", .body = body_with("ws://192.168.1.9:35000/a"), .status = 400},
        {.name = "a name that may resolve anywhere", .body = body_with("ws://localhost:35000/a"), .status = 400},
        {.name = "loopback only by its beginning", .body = body_with("ws://127.0.0.1.example.com:35000/a"), .status = 400},
        {.name = "user info before the host", .body = body_with("ws://127.0.0.1:1@example.com:35000/a"), .status = 400},
        {.name = "wss", .body = body_with("wss://127.0.0.1:35000/a"), .status = 400},
        {.name = "no port", .body = body_with("ws://127.0.0.1/a"), .status = 400},
        {.name = "port 0", .body = body_with("ws://127.0.0.1:0/a"), .status = 400},
        {.name = "port over 65535", .body = body_with("ws://127.0.0.1:65536/a"), .status = 400},
        {.name = "no path", .body = body_with("ws://127.0.0.1:35000/"), .status = 400},
        {.name = "a path that would end the request line", .body = body_with(R"(ws://127.0.0.1:35000/a HTTP/1.1\r\nX: y)"), .status = 400},
        {.name = "a second registration for a pid", .body = body_with("ws://127.0.0.1:35000/a", "1000000"), .registered = 3, .status = 409},
        {.name = "the last place", .registered = MAX_REGISTERED - 1},
        {.name = "over 1,000 processes", .registered = MAX_REGISTERED, .status = 503},
    };
    // SCOPED_TRACE puts the row's name on every failure inside this iteration.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RegistrationHead head;
        head.method = row.method;
        head.target = row.target;
        if (row.host) head.host = *row.host;
        if (row.origin) head.origin = *row.origin;
        // A chunked request carries no length. Otherwise the row's own length wins over the body's
        // size: "a body shorter than its length" declares one byte more than it sends and expects
        // 400.
        head.content_length = row.chunked ? std::nullopt : std::optional<std::uint64_t>(row.length.value_or(row.body.size()));
        head.chunked = row.chunked;
        std::vector<std::int64_t> registered(row.registered);
        // Fills the list with consecutive pids from 1000000. With registered = 3 that is 1000000,
        // 1000001 and 1000002, so a body with pid 1000000 is a duplicate.
        std::iota(registered.begin(), registered.end(), std::int64_t{1000000});
        const auto checked = check_registration(head, row.body, TOKEN, PORT, registered);
        // The result holds either the registration or an error with a status and a reason; 0
        // stands for acceptance, and the reason is shown on failure.
        EXPECT_EQ(checked ? 0 : checked.error().status, row.status) << (checked ? "" : checked.error().reason);
        // The head alone already refuses what it can: before the body is read.
        const auto early = check_registration_head(head, TOKEN, PORT);
        // These statuses depend only on method, target, Host, Origin and length, so the head-only
        // check must give the same one.
        if (row.status == 403 || row.status == 404 || row.status == 405 || row.status == 411 || row.status == 413) {
            EXPECT_EQ(early ? early->status : 0, row.status);
        } else {
            // Body-dependent refusals (400, 409, 503) and accepted rows must pass the head, since
            // the body has not been read yet.
            EXPECT_FALSE(early);
        }
    }
}

TEST(RegistrationCheck, GivesWhatTheProcessToldAndAnAddressWithoutItsScheme) {
    RegistrationHead head{.method = "POST", .target = "", .host = "127.0.0.1:4000", .origin = std::nullopt, .content_length = {}, .chunked = false};
    const std::string target = "/register/" + std::string(TOKEN);
    head.target = target;
    // Spaces in argv and cwd and a bracketed IPv6 inspector must come back unchanged.
    const std::string body = R"({"pid":41,"ppid":7,"title":"app.js","argv":["node","/my dir/app.js"],"cwd":"/my dir","ws":"ws://[::1]:35000/6f1c-2d"})";
    head.content_length = body.size();
    // No pid is registered yet, so the duplicate and count checks cannot refuse.
    const auto checked = check_registration(head, body, TOKEN, PORT, {});
    ASSERT_TRUE(checked) << checked.error().reason;
    EXPECT_EQ(checked->pid, 41);
    EXPECT_EQ(checked->ppid, 7);
    EXPECT_EQ(checked->argv, (std::vector<std::string>{"node", "/my dir/app.js"}));
    EXPECT_EQ(checked->cwd, "/my dir");
    // Only the scheme is dropped: brackets, port and path stay.
    EXPECT_EQ(checked->ws_address, "[::1]:35000/6f1c-2d");
    // The title joins the body's title with the pid, e.g. "app.js" and 41 give "app.js (pid 41)".
    EXPECT_EQ(registration_title(*checked), "app.js (pid 41)");
}

}  // namespace
}  // namespace brimly::hub

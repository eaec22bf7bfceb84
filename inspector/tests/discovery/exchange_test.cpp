// The exchange against real loopback peers, well-behaved and not.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "child_process.hpp"
#include "console_lines.hpp"
#include "discovery/http_exchange.hpp"
#include "discovery/target.hpp"
#include "loopback_peer.hpp"
#include "node_inspector.hpp"

namespace brimly {
namespace {

using namespace std::chrono_literals;
using test::LoopbackPeer;

// The address as the command line would give it.
InspectorAddress inspector_at(std::string_view typed) { return parse_inspector_address(typed); }

std::vector<std::string> messages_of(const Result<std::string>& r) {
    return r ? std::vector<std::string>{"<success>", *r} : r.error().messages();
}

// A port on which nothing listens: bound once by the system's choice, then released.
std::string refused_address() {
    LoopbackPeer probe(LoopbackPeer::reply_and_close(""), {.ipv6 = false, .listen_after = 1h});
    return probe.address();
}

struct PeerCase {
    const char* name;
    std::string response;
    bool hold_open;
    std::vector<std::string> outcome;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class AttemptAgainstPeer : public testing::TestWithParam<PeerCase> {};

TEST_P(AttemptAgainstPeer, EndsAsItShould) {
    const auto& c = GetParam();
    LoopbackPeer peer(c.hold_open ? LoopbackPeer::reply_and_hold(c.response) : LoopbackPeer::reply_and_close(c.response));
    EXPECT_EQ(messages_of(fetch_target_list_once(inspector_at(peer.address()))), c.outcome);
}

const std::string TIMEOUT_MESSAGE = ErrorChain::from_system_error(test::RECEIVE_TIMEOUT_CODE).messages().front();

INSTANTIATE_TEST_SUITE_P(
    Peers, AttemptAgainstPeer,
    testing::Values(
        PeerCase{"ok_then_close", "HTTP/1.1 200 OK\r\n\r\n[1]", false, {"<success>", "[1]"}},
        // Node answers with a length and keeps the connection open: that ends the response too.
        PeerCase{"length_declared_then_held_open", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n[1]", true,
                 {"<success>", "[1]"}},
        PeerCase{"not_found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false,
                 {"inspector returned non-200: HTTP/1.1 404 Not Found"}},
        PeerCase{"empty_status_line", "\r\n\r\n[]", false, {"inspector returned non-200: "}},
        PeerCase{"bare_line_feeds", "HTTP/1.0 200 OK\nContent-Length: 2\n\n[]", false,
                 {"malformed HTTP response from inspector"}},
        PeerCase{"nothing_at_all", "", false, {"malformed HTTP response from inspector"}},
        PeerCase{"not_utf8_in_a_header", "HTTP/1.0 200 OK\r\nServer: \xC0\xAF\r\n\r\n[]", false,
                 {"stream did not contain valid UTF-8"}},
        PeerCase{"chunked_body_kept_whole", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n[1]\r\n0\r\n\r\n",
                 false, {"<success>", "3\r\n[1]\r\n0\r\n\r\n"}},
        PeerCase{"invalid_length_waits_for_the_close", "HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\n[1]", false,
                 {"<success>", "[1]"}},
        // No length and no close: the data has arrived, but the receive still times out.
        PeerCase{"no_length_never_closed", "HTTP/1.0 200 OK\r\n\r\n[1]", true, {TIMEOUT_MESSAGE}},
        PeerCase{"declared_length_never_reached", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n[1]", true,
                 {TIMEOUT_MESSAGE}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AttemptFetch, ConnectionRefusedIsTheSystemsError) {
    const std::string address = refused_address();
    EXPECT_EQ(messages_of(fetch_target_list_once(inspector_at(address))),
              (std::vector<std::string>{"connect to inspector at " + address,
                                        ErrorChain::from_system_error(test::CONNECTION_REFUSED_CODE).messages().front()}));
}

// A name the resolver turns into several addresses is refused only when every one of them is.
TEST(ConnectFirst, RefusedOnlyWhenEveryAddressRefused) {
    enum Peer { refusing, hanging, answering };
    struct Case {
        const char* name;
        std::vector<Peer> peers;
        std::optional<FailureKind> outcome;  // none: connected
    };
    const Case cases[] = {
        {"one_refusing", {refusing}, FailureKind::connection_refused},
        {"all_refusing", {refusing, refusing}, FailureKind::connection_refused},
        {"refusing_then_hanging", {refusing, hanging}, FailureKind::other},
        {"hanging_then_refusing", {hanging, refusing}, FailureKind::other},
        {"refusing_then_answering", {refusing, answering}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<LoopbackPeer>> peers;
        std::vector<net::SocketAddress> addresses;
        for (const Peer kind : c.peers) {
            LoopbackPeer::Options options;
            if (kind == refusing) options.listen_after = 1h;
            if (kind == hanging) options.accept_nothing = true;
            peers.push_back(std::make_unique<LoopbackPeer>(LoopbackPeer::reply_and_close(""), options));
            if (kind == hanging && !peers.back()->queue_full()) GTEST_SKIP() << "the accept queue could not be filled";
            addresses.push_back(*net::parse_literal_address(peers.back()->address()));
        }
        const auto connection = connect_first(addresses, std::chrono::steady_clock::now() + ATTEMPT_LIMIT);
        if (!c.outcome) {
            EXPECT_TRUE(connection) << connection.error().render();
            continue;
        }
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error().kind(), *c.outcome);
    }
    // No address at all is no refusal.
    const auto none = connect_first({}, std::chrono::steady_clock::now() + ATTEMPT_LIMIT);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().messages(), std::vector<std::string>{"could not resolve to any addresses"});
    EXPECT_EQ(none.error().kind(), FailureKind::other);
}

TEST(AttemptFetch, AddressFormsAndTheirFailures) {
    const std::pair<std::string, std::string> cases[] = {
        {"localhost", "invalid socket address"},
        {"", "invalid socket address"},
        {"localhost:65536", "invalid port value"},
        {"localhost:", "invalid port value"},
        {"localhost:+80", "invalid port value"},
        {"localhost:8o", "invalid port value"},
        {"[::1]", "invalid port value"},
    };
    for (const auto& [address, cause] : cases) {
        EXPECT_EQ(messages_of(fetch_target_list_once(inspector_at(address))),
                  (std::vector<std::string>{"connect to inspector at " + address, cause}))
            << address;
    }
    // The resolver's own words, with its code.
    const auto unresolvable = fetch_target_list_once(inspector_at("no-such-host.invalid:9229"));
    ASSERT_FALSE(unresolvable);
    ASSERT_EQ(unresolvable.error().messages().size(), 2u);
    EXPECT_EQ(unresolvable.error().messages()[0], "connect to inspector at no-such-host.invalid:9229");
    EXPECT_NE(unresolvable.error().messages()[1].find(" (os error "), std::string::npos);
}

TEST(AttemptFetch, HostHeaderIsTheAddressAsTyped) {
    for (const bool ipv6 : {false, true}) {
        LoopbackPeer peer(LoopbackPeer::reply_and_close("HTTP/1.0 200 OK\r\n\r\n[]"), {.ipv6 = ipv6});
        const std::string typed = ipv6 ? "[::1]:" + std::to_string(peer.port()) : "localhost:" + std::to_string(peer.port());
        // localhost may resolve to ::1 first; a refused family is followed by the next address.
        ASSERT_TRUE(fetch_target_list_once(inspector_at(typed)) || ipv6) << typed;
        if (!peer.requests().empty()) {
            EXPECT_NE(peer.requests().front().find("\r\nHost: " + typed + "\r\n"), std::string::npos);
        }
    }
}

TEST(AttemptFetch, ResponseOverTheCapFailsWithoutHoldingIt) {
    const std::string body(RESPONSE_SIZE_LIMIT, 'x');
    LoopbackPeer over(LoopbackPeer::reply_and_close("HTTP/1.0 200 OK\r\n\r\n" + body));
    EXPECT_EQ(messages_of(fetch_target_list_once(inspector_at(over.address()))),
              std::vector<std::string>{"inspector response is larger than 16777216 bytes"});
    // Exactly at the cap is still a response.
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    LoopbackPeer at(LoopbackPeer::reply_and_close(head + body.substr(head.size())));
    const auto r = fetch_target_list_once(inspector_at(at.address()));
    ASSERT_TRUE(r) << r.error().render();
    EXPECT_EQ(r->size(), RESPONSE_SIZE_LIMIT - head.size());
}

TEST(FetchTargetList, RetriesEvery150MsForFiveSecondsAndKeepsOnlyTheLastFailure) {
    std::atomic<int> served{0};
    LoopbackPeer peer([&](test::PeerSocket s, const std::string&) {
        test::send_bytes(s, "HTTP/1.1 404 attempt " + std::to_string(++served) + "\r\n\r\n");
    });
    const auto start = std::chrono::steady_clock::now();
    const auto r = fetch_target_list(inspector_at(peer.address()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    const int attempts = peer.connections();
    EXPECT_EQ(r.error().messages(),
              std::vector<std::string>{"inspector returned non-200: HTTP/1.1 404 attempt " + std::to_string(attempts)});
    EXPECT_GE(elapsed, DISCOVERY_WINDOW);
    EXPECT_LT(elapsed, DISCOVERY_WINDOW + 2s);
    EXPECT_GE(attempts, 20);
    EXPECT_LE(attempts, 35);  // one at 0 ms, then one per 150 ms pause up to and past 5 s
    const auto times = peer.accept_times();
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], RETRY_PAUSE);
}

TEST(FetchTargetList, APeerListeningTwoSecondsLateIsReached) {
    LoopbackPeer peer(LoopbackPeer::reply_and_close(test::target_list_response("ws://127.0.0.1:1/late")),
                      {.ipv6 = false, .listen_after = 2s});
    const auto start = std::chrono::steady_clock::now();
    const auto target = discover_ws_target(inspector_at(peer.address()));
    ASSERT_TRUE(target) << target.error().render();
    EXPECT_EQ(target->address, "127.0.0.1:1/late");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(peer.connections(), 1);
}

TEST(FetchTargetList, ATimeoutIsRetriedUntilTheWindowCloses) {
    LoopbackPeer peer(LoopbackPeer::reply_and_hold("HTTP/1.0 200 OK\r\n\r\n[]"));
    const auto start = std::chrono::steady_clock::now();
    const auto r = fetch_target_list(inspector_at(peer.address()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().messages(), std::vector<std::string>{TIMEOUT_MESSAGE});
    // Attempts at 0 s and 3.15 s, the second ending at about 6.15 s: never cut short.
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_GE(elapsed, 2 * RECEIVE_TIMEOUT);
}

// Peers that would hold one attempt for minutes: each attempt is cut off, so the whole run still
// ends within the window plus one attempt's limit.
enum class Stall { drips_a_byte_every_two_seconds, accepts_nothing };

class SlowPeer : public testing::TestWithParam<Stall> {};

TEST_P(SlowPeer, EndsWithinTheAttemptLimitWithTheTimeoutError) {
    const bool drip = GetParam() == Stall::drips_a_byte_every_two_seconds;
    LoopbackPeer peer(drip ? LoopbackPeer::drip("HTTP/1.0 200 OK\r\n\r\n[", 2s) : LoopbackPeer::reply_and_close(""),
                      {.ipv6 = false, .listen_after = 0ms, .accept_nothing = !drip});
    if (!drip && !peer.queue_full()) GTEST_SKIP() << "this system took every connection into the accept queue";
    const auto start = std::chrono::steady_clock::now();
    const auto r = fetch_target_list(inspector_at(peer.address()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    if (drip) {
        // One attempt, cut off at its limit with the error a timed-out receive gives.
        EXPECT_EQ(r.error().messages(), std::vector<std::string>{TIMEOUT_MESSAGE});
        EXPECT_EQ(peer.connections(), 1);
        EXPECT_GE(elapsed, ATTEMPT_LIMIT);
    } else {
        // Connects that never complete time out after RECEIVE_TIMEOUT each and are retried.
        EXPECT_EQ(r.error().messages(),
                  (std::vector<std::string>{"connect to inspector at " + peer.address(),
                                            ErrorChain::from_system_error(test::CONNECT_TIMEOUT_CODE).messages().front()}));
        EXPECT_GE(elapsed, DISCOVERY_WINDOW);
    }
    EXPECT_LT(elapsed, ATTEMPT_LIMIT + 1500ms);
}

INSTANTIATE_TEST_SUITE_P(Stalls, SlowPeer, testing::Values(Stall::drips_a_byte_every_two_seconds, Stall::accepts_nothing),
                         [](const auto& info) {
                             return std::string(info.param == Stall::accepts_nothing ? "accepts_nothing" : "drips");
                         });

// ---- a live node inspector ----

class LiveNode : public testing::TestWithParam<std::string> {};

TEST_P(LiveNode, PrintsTheTargetThroughEveryAddressForm) {
    if (!test::NodeInspector::executable()) GTEST_SKIP() << "node is not installed";
    const std::string& host = GetParam();
    auto node = test::NodeInspector::start(host == "localhost" ? "127.0.0.1" : host);
    ASSERT_NE(node, nullptr) << "node did not start its inspector";
    const std::string address = host + ":" + std::to_string(node->port());
    const auto result = test::run_process({BRIMLY_INSPECTOR_BINARY, address, "--print-url"},
                                          test::Environment{{}, {"BRIMLY_INSPECTOR_FRONTEND"}});
    // Node builds the target's address from the Host header, so it is the address as typed.
    const std::string& url = node->websocket_url();
    const std::string ws_target = address + url.substr(url.find('/', 5));
    EXPECT_EQ(result.out, test::console_lines(ws_target));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    std::printf("[ figure ] --print-url against node at %s: %.1f ms\n", address.c_str(),
                std::chrono::duration<double, std::milli>(result.elapsed).count());
}

INSTANTIATE_TEST_SUITE_P(Addresses, LiveNode, testing::Values("127.0.0.1", "[::1]", "localhost"),
                         [](const auto& info) {
                             return info.param == "[::1]" ? std::string("ipv6") : info.param == "localhost" ? std::string("name") : std::string("ipv4");
                         });

}  // namespace
}  // namespace brimly

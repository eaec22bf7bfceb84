// The pure parts of the exchange: framing, the response checks, the target choice.
#include <gtest/gtest.h>

#include "discovery/http_exchange.hpp"
#include "discovery/target.hpp"

namespace brimly {
namespace {

std::string failure_of(const Result<std::string>& r) {
    return r ? "<success: " + *r + ">" : r.error().render();
}

TEST(BuildRequest, IsExactlyTheFiveLines) {
    EXPECT_EQ(build_request("[::1]:9229"),
              "GET /json HTTP/1.0\r\nHost: [::1]:9229\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
}

TEST(InterpretResponse, ChecksInOrder) {
    struct Case {
        std::string response;
        std::string outcome;  // the body, or the failure message
        bool ok;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nX: y\r\n\r\n[]", "[]", true},
        {"HTTP/1.0 200\r\n\r\n", "", true},
        {"HTTP/1.1 302 Found, see 200 elsewhere\r\n\r\nbody", "body", true},
        {"HTTP/1.1 404 Not Found\r\n\r\n", "inspector returned non-200: HTTP/1.1 404 Not Found", false},
        {"\r\n\r\n[]", "inspector returned non-200: ", false},
        {"HTTP/1.1 500 Oops\r\n\r\n", "inspector returned non-200: HTTP/1.1 500 Oops", false},
        // No line feed in the head: the whole head is the status line.
        {"HTTP/1.1 404\r\r\n\r\n", "inspector returned non-200: HTTP/1.1 404\\u{d}", false},
        // The peer's status line never reaches the terminal with its controls raw.
        {"HTTP/1.1 404 \x1B]52;c;AAAA\x07\tNot\x7F \xC2\x9B" "2J Found\r\n\r\n",
         "inspector returned non-200: HTTP/1.1 404 \\u{1b}]52;c;AAAA\\u{7}\\u{9}Not\\u{7f} \\u{9b}2J Found", false},
        {"HTTP/1.1 404 caf\xC3\xA9 \xC2\xA0\r\n\r\n", "inspector returned non-200: HTTP/1.1 404 caf\xC3\xA9 \xC2\xA0", false},
        {"HTTP/1.0 200 OK\nContent-Length: 2\n\n[]", "malformed HTTP response from inspector", false},
        {"HTTP/1.0 200 OK\r\n", "malformed HTTP response from inspector", false},
        {"", "malformed HTTP response from inspector", false},
        {"HTTP/1.0 200 OK\r\nX-Name: caf\xE9\r\n\r\n[]", "stream did not contain valid UTF-8", false},
        {"HTTP/1.0 404 OK\r\n\r\n\xFF", "stream did not contain valid UTF-8", false},
        // The body is never decoded: chunk lines stay.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n\r\n", "2\r\n[]\r\n0\r\n\r\n", true},
        // Nor shortened to the declared length.
        {"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n[]", "[]", true},
    };
    for (const auto& c : cases) {
        const auto r = interpret_response(c.response);
        ASSERT_EQ(r.has_value(), c.ok) << testing::PrintToString(c.response) << " -> " << failure_of(r);
        EXPECT_EQ(r ? *r : r.error().messages().front(), c.outcome) << testing::PrintToString(c.response);
        if (!r) {
            EXPECT_EQ(r.error().messages().size(), 1u);
        }
    }
}

TEST(DeclaredContentLength, ReadsOnlyAValidUnambiguousHeader) {
    struct Case {
        std::string head;
        std::optional<std::size_t> length;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 42", 42},
        {"HTTP/1.0 200 OK\r\ncontent-LENGTH:7\r\nX: y", 7},
        {"HTTP/1.0 200 OK\r\nContent-Length: \t0 ", 0},
        {"HTTP/1.0 200 OK\nContent-Length: 5", 5},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 5", 5},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 6", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: -1", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: +1", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1x", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length:", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999", std::nullopt},
        {"HTTP/1.0 200 OK\r\nContent-Lengthy: 5", std::nullopt},
        {"HTTP/1.0 200 OK\r\nX-Content-Length: 5", std::nullopt},
        {"Content-Length: 5", std::nullopt},  // a status line is no header
        {"HTTP/1.0 200 OK", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(declared_content_length(c.head), c.length) << testing::PrintToString(c.head);
}

TEST(ResponseFraming, CompleteOnlyWhenTheDeclaredBodyHasArrived) {
    const std::string response = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n[1,2]";
    // Fed in every split, it is complete exactly once four body bytes are there.
    const std::size_t body_start = response.find("\r\n\r\n") + 4;
    for (std::size_t step = 1; step <= response.size(); ++step) {
        ResponseFraming framing;
        for (std::size_t size = 0; size <= response.size(); size = std::min(size + step, response.size() + 1)) {
            const bool complete = framing.complete(std::string_view(response).substr(0, size));
            EXPECT_EQ(complete, size >= body_start + 4) << "step " << step << " size " << size;
            if (size == response.size()) break;
        }
    }
    ResponseFraming without_length;
    EXPECT_FALSE(without_length.complete("HTTP/1.0 200 OK\r\n\r\n[]"));
    ResponseFraming empty_body;
    EXPECT_TRUE(empty_body.complete("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"));
}

TEST(SelectWsTarget, TakesTheFirstTargetsStringOnly) {
    struct Case {
        std::string body;
        std::vector<std::string> outcome;  // {ws_target} or the failure's messages
        bool ok;
        bool secure = false;
    };
    const std::string none = "no webSocketDebuggerUrl in inspector /json: ";
    const Case cases[] = {
        {R"([{"webSocketDebuggerUrl":"ws://127.0.0.1:9229/abc"}])", {"127.0.0.1:9229/abc"}, true},
        {"\r\n\n [{\"id\":1,\"webSocketDebuggerUrl\":\"wss://host:9229/x\"}] \t\n", {"host:9229/x"}, true, true},
        {R"([{"webSocketDebuggerUrl":"WSS://host/x"}])", {"WSS://host/x"}, true},
        // Decoded escapes stay in ws_target itself; the console and the address deal with them.
        {R"([{"webSocketDebuggerUrl":"ws://h:1/a\u001bb"}])", {"h:1/a\x1B" "b"}, true},
        {"[]", {none + "[]"}, false},
        {R"({"webSocketDebuggerUrl":"ws://a/b"})", {none + R"({"webSocketDebuggerUrl":"ws://a/b"})"}, false},
        {R"([{"id":1},{"webSocketDebuggerUrl":"ws://a/b"}])", {none + R"([{"id":1},{"webSocketDebuggerUrl":"ws://a/b"}])"}, false},
        {R"([{"webSocketDebuggerUrl":null}])", {none + R"([{"webSocketDebuggerUrl":null}])"}, false},
        {R"([{"webSocketDebuggerUrl":9229}])", {none + R"([{"webSocketDebuggerUrl":9229}])"}, false},
        {R"([{"websocketdebuggerurl":"ws://a"}])", {none + R"([{"websocketdebuggerurl":"ws://a"}])"}, false},
        {"[\"ws://a\"]", {none + "[\"ws://a\"]"}, false},
        {"[\n  {}\n]\n", {none + "[\n  {}\n]\n"}, false},
        {"", {"inspector /json was not valid JSON", "EOF while parsing a value at line 1 column 0"}, false},
        {"[] x", {"inspector /json was not valid JSON", "trailing characters at line 1 column 4"}, false},
        // The quoted body keeps its line feeds and tabs; every other control is written escaped.
        {"[{\"x\":\"\x7F\xC2\x9B" "2J\"},\t{}]\r\n", {none + "[{\"x\":\"\\u{7f}\\u{9b}2J\"},\t{}]\\u{d}\n"}, false},
    };
    for (const auto& c : cases) {
        const auto r = select_ws_target(c.body);
        ASSERT_EQ(r.has_value(), c.ok) << c.body << " -> " << (r ? r->address : r.error().render());
        EXPECT_EQ(r ? std::vector<std::string>{r->address} : r.error().messages(), c.outcome) << c.body;
        if (r) {
            EXPECT_EQ(r->secure, c.secure) << c.body;
        }
    }
}

TEST(StripWsScheme, RemovesOneExactPrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"ws://127.0.0.1:9229/abc", "127.0.0.1:9229/abc"},
        {"wss://host:9229/x", "host:9229/x"},
        {"ws://", ""},
        {"ws://ws://a", "ws://a"},
        {"WS://host/x", "WS://host/x"},
        {"http://host/x", "http://host/x"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_ws_scheme(in), out) << in;
}

}  // namespace
}  // namespace brimly

#include "hub/upgrade_check.hpp"

#include <gtest/gtest.h>

namespace brimly::hub {
namespace {

// Matched whole: an origin that only begins with one of these is refused.
const std::vector<std::string> ORIGINS = {"devtools://localhost", "http://devtools.localhost"};
// Thirty-two characters. The wrong token in the rows differs only in the case of its last letter,
// so the comparison is case-sensitive.
constexpr std::string_view TOKEN = "0123456789abcdef0123456789abcdef";

TEST(UpgradeCheck, OnlyTheProgramsOwnPageGetsThrough) {
    struct Row {
        std::string name;
        std::string target;
        std::optional<std::string> host;
        std::optional<std::string> origin;
        bool upgrade;
        int status;  // 0: accepted
    };
    // The one accepted target: anything after the token, or the token sent as a query string,
    // gives 404.
    const std::string good = "/" + std::string(TOKEN);
    const std::vector<Row> rows = {
        {"WebKitGTK's page", good, "127.0.0.1:4000", "devtools://localhost", true, 0},
        {"WebView2's page", good, "127.0.0.1:4000", "http://devtools.localhost", true, 0},
        {"no token", "/", "127.0.0.1:4000", "devtools://localhost", true, 404},
        {"a wrong token of the same length", "/0123456789abcdef0123456789abcdeF", "127.0.0.1:4000", "devtools://localhost", true, 404},
        {"the token with more after it", good + "/x", "127.0.0.1:4000", "devtools://localhost", true, 404},
        {"the token as a query", "/?" + std::string(TOKEN), "127.0.0.1:4000", "devtools://localhost", true, 404},
        {"a name for the host (DNS rebinding)", good, "localhost:4000", "devtools://localhost", true, 403},
        {"another port", good, "127.0.0.1:4001", "devtools://localhost", true, 403},
        {"the host without its port", good, "127.0.0.1", "devtools://localhost", true, 403},
        {"no host", good, std::nullopt, "devtools://localhost", true, 403},
        {"a web page's origin", good, "127.0.0.1:4000", "http://example.com", true, 403},
        {"an origin that only begins like ours", good, "127.0.0.1:4000", "devtools://localhost.example.com", true, 403},
        {"the null origin", good, "127.0.0.1:4000", "null", true, 403},
        {"no origin", good, "127.0.0.1:4000", std::nullopt, true, 403},
        {"plain HTTP", good, "127.0.0.1:4000", "devtools://localhost", false, 426},
        // Host and Origin come first: a foreign page is refused alike whatever path it guesses,
        // so the answer never tells it whether the token was right.
        {"a rebound name without the token", "/", "localhost:4000", "devtools://localhost", true, 403},
        {"a web page's origin with a wrong token", "/0123456789abcdef0123456789abcdeF", "127.0.0.1:4000",
         "http://example.com", true, 403},
        {"no origin and no path", "", "127.0.0.1:4000", std::nullopt, true, 403},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UpgradeRequest request;
        request.target = row.target;
        // A row without a host or origin leaves that request field unset, standing for a missing
        // header.
        if (row.host) request.host = *row.host;
        if (row.origin) request.origin = *row.origin;
        request.websocket_upgrade = row.upgrade;
        const auto refusal = check_upgrade(request, TOKEN, 4000, ORIGINS);
        // No refusal is counted as status 0, so accepted and refused rows share one expectation.
        EXPECT_EQ(refusal ? refusal->status : 0, row.status);
    }
}

}  // namespace
}  // namespace brimly::hub

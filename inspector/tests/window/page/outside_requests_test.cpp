// Which requests of the frontend's page the view refuses: the addresses outside the machine, and
// the pages whose requests the rule covers.
#include <gtest/gtest.h>

#include <string>

#include "window/page/outside_requests.hpp"

namespace brimly {
namespace {

constexpr char SCHEME[] = "devtools";

struct AddressCase {
    const char* address;
    bool outside;
};

TEST(OutsideAddresses, OnlyHttpToAHostOtherThanLoopbackIsOutside) {
    const AddressCase cases[] = {
        // The web, by name and by address, IPv6 too; an address of this machine that is not
        // loopback counts as outside (its peer may be anywhere).
        {"https://developer.chrome.com/docs/devtools/", true},
        {"http://example.com/logo.png", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"http://192.0.2.2:8080/app.js.map", true},
        {"http://10.0.0.1/", true},
        {"http://[fd00::2]:9229/json", true},
        {"http://0.0.0.0:9229/", true},
        {"http://[::ffff:7f00:1]/", true},
        // Look-alikes of loopback: the host is what follows the last "@", up to a port or "/".
        {"http://localhost.example.com/", true},
        {"http://localhost:9229@example.com/", true},
        {"http://127.0.0.1@example.com/", true},
        {"http://127.0.0.1.example.com/", true},
        {"http://example.com/http://localhost/", true},
        {"http://localhost./", true},
        {"http://devtools.localhost/js_app.html", true},
        {"http://[::1]@example.com/", true},
        {"http://[::1].example.com/", true},
        // Loopback, with and without a port and a user part.
        {"http://localhost/", false},
        {"https://LOCALHOST:8443/docs", false},
        {"http://127.0.0.1:9229/json", false},
        {"http://127.255.255.254/", false},
        {"http://[::1]/", false},
        {"http://[::1]:9229/json", false},
        {"http://ada:secret@localhost:8000/front.html", false},
        {"http://ada@127.0.0.1/", false},
        // Never outside: the target's WebSocket wherever it is, and what is no request to a host.
        {"ws://192.0.2.2:9229/0f2c8d4e", false},
        {"wss://example.com/socket", false},
        {"data:image/png;base64,iVBORw0KGgo=", false},
        {"blob:devtools://localhost/3f1e", false},
        {"devtools://localhost/js_app.html", false},
        {"file:///home/ada/dist/app.js.map", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_outside_address(c.address), c.outside) << c.address;
}

struct RequestCase {
    const char* address;
    const char* top_page;
    bool refused;
};

TEST(OutsideRequests, AreRefusedUnderTheFrontendsOwnPagesOnly) {
    const RequestCase cases[] = {
        // The embedded frontend, in either form.
        {"https://developer.chrome.com/docs/", "devtools://localhost/js_app.html?ws=127.0.0.1:9229/a", true},
        {"https://developer.chrome.com/docs/", "http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/a", true},
        {"http://127.0.0.1:9229/json", "devtools://localhost/js_app.html", false},
        {"ws://192.0.2.2:9229/a", "devtools://localhost/js_app.html", false},
        // A page the program was told to load (a frontend template) keeps its loads, outside ones
        // too; so does a page that only looks like the frontend's.
        {"https://cdn.example.com/front.js", "https://front.example.com/inspector.html", false},
        {"https://cdn.example.com/front.js", "http://127.0.0.1:8000/inspector.html", false},
        {"https://cdn.example.com/front.js", "http://devtools.localhost@example.com/js_app.html", false},
        {"https://cdn.example.com/front.js", "about:blank", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refuses_request(c.address, c.top_page, SCHEME), c.refused) << c.address << " under " << c.top_page;
    }
}

// What WebKit is handed: the same steps in order, the blocking one only under the frontend's pages
// and for every kind of load but a new window's.
TEST(OutsideRequests, TheWebKitRuleListIsTheSameSteps) {
    EXPECT_EQ(outside_request_rule_list(SCHEME),
              R"([{"trigger":{"url-filter":"^https?://",)"
              R"("resource-type":["document","image","style-sheet","script","font","raw","svg-document","media"],)"
              R"("if-top-url":["^devtools://"]},"action":{"type":"block"}},)"
              R"({"trigger":{"url-filter":"^https?://([^/@]*@)?localhost(:[0-9]+)?/"},"action":{"type":"ignore-previous-rules"}},)"
              R"({"trigger":{"url-filter":"^https?://([^/@]*@)?127\\.[0-9]+\\.[0-9]+\\.[0-9]+(:[0-9]+)?/"},"action":{"type":"ignore-previous-rules"}},)"
              R"({"trigger":{"url-filter":"^https?://([^/@]*@)?\\[::1\\](:[0-9]+)?/"},"action":{"type":"ignore-previous-rules"}}])");
}

}  // namespace
}  // namespace brimly

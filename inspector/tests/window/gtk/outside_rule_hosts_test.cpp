// Which hosts the proxy that stands in for the outside-request list keeps reachable, by the
// address the view loads: loopback always, and only the outside hosts and ports the address names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/gtk/outside_requests.hpp"

namespace brimly::test {
namespace {

struct Reachable {
    const char* address;
    std::vector<std::string> beyond_loopback;
};

TEST(OutsideRuleProxy, KeepsLoopbackAndOnlyTheHostsAndPortsTheAddressNames) {
    const std::vector<std::string> loopback = {"localhost", "127.0.0.0/8", "::1"};
    const Reachable cases[] = {
        {"", {}},
        {"about:blank", {}},
        {"devtools://localhost/js_app.html?ws=127.0.0.1:9229/abc", {"127.0.0.1:9229"}},
        // --direct to another machine: its inspector's port, not the whole host.
        {"devtools://localhost/js_app.html?ws=192.0.2.7:9229/abc&experiments=true", {"192.0.2.7:9229"}},
        {"devtools://localhost/js_app.html?wss=inspect.example/abc", {"inspect.example:443"}},
        {"devtools://localhost/js_app.html?ws=inspect.example/abc", {"inspect.example:80"}},
        {"devtools://localhost/js_app.html?ws=192.0.2.7%3A9229%2Fabc", {"192.0.2.7:9229"}},
        // A frontend template's own server, and its target given as IPv6.
        {"https://frontend.example/inspector.html?ws=[2001:db8::7]:9229/x",
         {"frontend.example:443", "[2001:db8::7]:9229"}},
        {"http://frontend.example:8080/inspector.html#ws=192.0.2.7:9229", {"frontend.example:8080"}},
        {"file:///home/u/inspector.html?ws=192.0.2.7:9229/x", {"192.0.2.7:9229"}},
    };
    for (const auto& reachable : cases) {
        std::vector<std::string> expected = loopback;
        expected.insert(expected.end(), reachable.beyond_loopback.begin(), reachable.beyond_loopback.end());
        EXPECT_EQ(proxy_exceptions(reachable.address), expected) << reachable.address;
    }
}

}  // namespace
}  // namespace brimly::test

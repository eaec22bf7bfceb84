// The inspector address read once: the text kept as typed, where it leads, or why nothing can be
// reached there.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/inspector_address.hpp"

namespace brimly {
namespace {

TEST(ParseInspectorAddress, HostAndPortAtTheLastColonALiteralWithoutTheResolver) {
    struct Case {
        std::string typed;
        std::string host;
        std::uint16_t port;
        bool literal;
    };
    const Case cases[] = {
        {"127.0.0.1:9229", "127.0.0.1", 9229, true},
        {"[::1]:9229", "[::1]", 9229, true},
        {"[::1]:65535", "[::1]", 65535, true},
        {"localhost:9229", "localhost", 9229, false},
        {"localhost:0", "localhost", 0, false},
        {"no-such-host.invalid:9229", "no-such-host.invalid", 9229, false},
        {":9229", "", 9229, false},
        // An IPv6 address without brackets is a name for the resolver.
        {"::1:9229", "::1", 9229, false},
        {"127.0.0.1:09229", "127.0.0.1", 9229, true},
    };
    for (const auto& c : cases) {
        const InspectorAddress address = parse_inspector_address(c.typed);
        EXPECT_EQ(address.typed, c.typed);
        ASSERT_TRUE(address.endpoint) << c.typed << ": " << address.endpoint.error().render();
        EXPECT_EQ(address.endpoint->host, c.host) << c.typed;
        EXPECT_EQ(address.endpoint->port, c.port) << c.typed;
        EXPECT_EQ(address.endpoint->literal.has_value(), c.literal) << c.typed;
    }
}

TEST(ParseInspectorAddress, FormsNoAttemptCanReachKeepTheTextAndTheirCause) {
    const std::pair<std::string, std::string> cases[] = {
        {"localhost", "invalid socket address"},   {"", "invalid socket address"},
        {"localhost:65536", "invalid port value"}, {"localhost:", "invalid port value"},
        {"localhost:+80", "invalid port value"},   {"[::1]", "invalid port value"},
        {"a:b:c", "invalid port value"},           {"127.0.0.1:-1", "invalid port value"},
    };
    for (const auto& [typed, cause] : cases) {
        const InspectorAddress address = parse_inspector_address(typed);
        EXPECT_EQ(address.typed, typed);
        ASSERT_FALSE(address.endpoint) << typed;
        EXPECT_EQ(address.endpoint.error().messages(), std::vector<std::string>{cause}) << typed;
    }
}

}  // namespace
}  // namespace brimly

// The frontend scheme's two address forms, each mapped to the other.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "frontend/frontend_names.hpp"
#include "window/page/scheme_routing.hpp"

namespace brimly {
namespace {

TEST(SchemeRouting, HttpFormMapsToTheNativeForm) {
    struct Case {
        const char* address;
        const char* native;  // null: not the scheme's HTTP form
    };
    const Case cases[] = {
        {"http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc&experiments=true&v8only=true",
         "devtools://localhost/js_app.html?ws=127.0.0.1:9229/abc&experiments=true&v8only=true"},
        {"http://devtools.localhost/", "devtools://localhost/"},
        {"http://devtools.example.test/core/sdk/sdk.js", "devtools://example.test/core/sdk/sdk.js"},
        {"https://devtools.localhost/js_app.html", nullptr},
        {"http://devtoolsx.localhost/", nullptr},
        {"http://devtools/", nullptr},
        {"HTTP://devtools.localhost/", nullptr},
        {"devtools://localhost/js_app.html", nullptr},
        {"http://127.0.0.1:8000/?u=http://devtools.localhost/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto native = native_scheme_address(c.address, FRONTEND_SCHEME);
        if (c.native == nullptr) {
            EXPECT_FALSE(native) << c.address;
        } else {
            EXPECT_EQ(native, std::string(c.native)) << c.address;
        }
    }
}

TEST(SchemeRouting, NativeFormMapsToTheHttpFormOnlyWhenItIsTheAddressesScheme) {
    const std::pair<const char*, const char*> cases[] = {
        {"devtools://localhost/js_app.html?ws={ws}", "http://devtools.localhost/js_app.html?ws={ws}"},
        {"devtools://localhost/?back=devtools://localhost/x", "http://devtools.localhost/?back=http://devtools.localhost/x"},
        {"http://localhost:8000/?u=devtools://localhost/", "http://localhost:8000/?u=devtools://localhost/"},
        {"devtoolsx://localhost/", "devtoolsx://localhost/"},
        {"DEVTOOLS://localhost/", "DEVTOOLS://localhost/"},
        {"no scheme at all", "no scheme at all"},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(http_scheme_address(address, FRONTEND_SCHEME), expected) << address;
    }
}

}  // namespace
}  // namespace brimly

// The frontend address: a template from the environment or the embedded default, with the target
// in it unable to change the address it stands in.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "discovery/target.hpp"
#include "frontend/frontend_url.hpp"

namespace brimly {
namespace {

TEST(ComposeFrontendUrl, TemplateOrDefault) {
    struct Case {
        std::optional<std::string> template_text;
        std::string url;
    };
    const Case cases[] = {
        {std::nullopt, "http://devtools.localhost/js_app.html?ws=h:1/a&experiments=true&v8only=true"},
        {"devtools://localhost/js_app.html?ws={ws}", "devtools://localhost/js_app.html?ws=h:1/a"},
        {"x{ws}y{ws}", "xh:1/ayh:1/a"},
        {"{ws}{ws}", "h:1/ah:1/a"},
        {"{{ws}}", "{h:1/a}"},
        {"{w{ws}s}", "{wh:1/as}"},
        {"no placeholder", "no placeholder"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(compose_frontend_url(c.template_text, WsTarget{"h:1/a"}), c.url);
    // A replacement that itself spells the placeholder is not searched again.
    EXPECT_EQ(compose_frontend_url(std::optional<std::string>("a{ws}b"), WsTarget{"{ws}"}), "a{ws}b");
}

TEST(ComposeFrontendUrl, TheTargetCannotChangeTheAddressItStandsIn) {
    struct Case {
        std::string address;
        bool secure;
        const char* template_text;  // null: the default address
        std::string url;
    };
    const std::string tail = "&experiments=true&v8only=true";
    const std::string plain = "http://devtools.localhost/js_app.html?ws=";
    const Case cases[] = {
        // Node's and Deno's targets are unchanged.
        {"127.0.0.1:9229/0f2c8d4e-25a1-4b8e-9d3c-5c4f3b0a9e11", false, nullptr,
         plain + "127.0.0.1:9229/0f2c8d4e-25a1-4b8e-9d3c-5c4f3b0a9e11" + tail},
        {"[::1]:9229/ws/a-1", false, nullptr, plain + "[::1]:9229/ws/a-1" + tail},
        // Parameters of its own, a fragment, a broken escape, a plus and a blank.
        {"h:1/x&loadTimelineFromURL=http://127.0.0.1:9808/trace.json&panel=timeline", false, nullptr,
         plain + "h:1/x%26loadTimelineFromURL=http://127.0.0.1:9808/trace.json%26panel=timeline" + tail},
        {"h:1/x&v8only=false", false, nullptr, plain + "h:1/x%26v8only=false" + tail},
        {"h:1/a#b%zz+c d", false, nullptr, plain + "h:1/a%23b%25zz%2Bc%20d" + tail},
        // Controls, C0, DEL and C1, that a web view would cut or drop.
        {std::string("h:1/a\0b\r\n\x7F\xC2\x9B", 12), false, nullptr, plain + "h:1/a%00b%0D%0A%7F%C2%9B" + tail},
        // Other text outside ASCII stays as it is.
        {"h:1/caf\xC3\xA9", false, nullptr, plain + "h:1/caf\xC3\xA9" + tail},
        // A TLS target gets the frontend's TLS parameter.
        {"127.0.0.1:9832/secure-target", true, nullptr,
         "http://devtools.localhost/js_app.html?wss=127.0.0.1:9832/secure-target" + tail},
        // Every {ws} of a template is encoded the same way; a template keeps ws_target scheme-less.
        {"h:1/a&b#c", false, "http://x/?ws={ws}&alt={ws}", "http://x/?ws=h:1/a%26b%23c&alt=h:1/a%26b%23c"},
        {"h:1/s", true, "devtools://localhost/js_app.html?ws={ws}", "devtools://localhost/js_app.html?ws=h:1/s"},
    };
    for (const auto& c : cases) {
        const auto template_text = c.template_text ? std::optional<std::string>(c.template_text) : std::nullopt;
        EXPECT_EQ(compose_frontend_url(template_text, WsTarget{c.address, c.secure}), c.url) << c.address;
    }
}

}  // namespace
}  // namespace brimly

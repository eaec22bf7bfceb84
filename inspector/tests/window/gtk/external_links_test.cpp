// Which new windows go to the user's browser: clicks on the frontend's own pages for outside
// http and https addresses, and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/gtk/external_links.hpp"

namespace brimly {
namespace {

struct LinkCase {
    bool user_gesture;
    const char* view_uri;
    const char* target;
    bool to_browser;
};

TEST(ExternalLinks, OnlyClickedOutsideAddressesOnTheFrontendsPagesGoToTheBrowser) {
    const char* const FRONTEND = "devtools://localhost/js_app.html?ws=127.0.0.1:9229/x";
    const std::vector<LinkCase> cases = {
        {true, FRONTEND, "https://nodejs.org/api/", true},
        {true, FRONTEND, "http://127.0.0.1:3000/orders", true},
        {true, FRONTEND, "HTTPS://example.com/", true},
        // Without a click a page opens nothing.
        {false, FRONTEND, "https://nodejs.org/api/", false},
        // Not an outside web address: the frontend's own forms, files, scripts, other schemes.
        {true, FRONTEND, "http://devtools.localhost/js_app.html", false},
        {true, FRONTEND, "devtools://localhost/js_app.html", false},
        {true, FRONTEND, "file:///etc/passwd", false},
        {true, FRONTEND, "javascript:alert(1)", false},
        {true, FRONTEND, "data:text/html,x", false},
        {true, FRONTEND, "mailto:a@example.com", false},
        {true, FRONTEND, "ftp://example.com/", false},
        {true, FRONTEND, "https:", false},
        {true, FRONTEND, "httpsx://example.com/", false},
        {true, FRONTEND, "", false},
        // Another page's new windows stay refused.
        {true, "http://127.0.0.1:8080/outside.html", "https://example.com/", false},
        {true, "about:blank", "https://example.com/", false},
        {true, "devtoolsx://localhost/", "https://example.com/", false},
        {true, "", "https://example.com/", false},
    };
    for (const LinkCase& c : cases) {
        EXPECT_EQ(opens_in_browser(c.user_gesture, c.view_uri, c.target, "devtools"), c.to_browser)
            << c.user_gesture << " " << c.view_uri << " -> " << c.target;
    }
}

}  // namespace
}  // namespace brimly

// What the window's top level may show: the frontend's own documents and the program's own loads.
#include <gtest/gtest.h>

#include "window/page/navigation_rules.hpp"

namespace brimly {
namespace {

constexpr char SCHEME[] = "devtools";
constexpr char FRONTEND[] = "devtools://localhost/bundled/js_app.html?ws=127.0.0.1:9229/abc";

struct TopLevelCase {
    const char* target;
    const char* program_address;
    bool kept;
};

TEST(TopLevelLoads, KeepTheFrontendAndTheProgramsOwnLoadsOnly) {
    const TopLevelCase cases[] = {
        // The frontend's own reload, its other pages, and its HTTP form (mapped by the backend).
        {FRONTEND, FRONTEND, true},
        {"devtools://localhost/bundled/devtools_app.html", FRONTEND, true},
        {"http://devtools.localhost/bundled/js_app.html", FRONTEND, true},
        // A page of the program's own, and an outside frontend the program was told to load.
        {"about:blank", "about:blank", true},
        {"http://127.0.0.1:8000/front/inspector.html", "http://127.0.0.1:8000/front/inspector.html", true},
        // A dropped file, a dropped address, a blank page nobody asked for.
        {"file:///home/ada/notes.txt", FRONTEND, false},
        {"file:///home/ada/notes.txt", "about:blank", false},
        {"https://example.com/", FRONTEND, false},
        {"http://127.0.0.1:8000/other.html", "http://127.0.0.1:8000/front/inspector.html", false},
        {"about:blank", FRONTEND, false},
        {"data:text/html,hi", FRONTEND, false},
        // Look-alikes of the frontend scheme.
        {"devtoolsx://localhost/", FRONTEND, false},
        {"devtools:/localhost/", FRONTEND, false},
        {"http://devtoolsx.localhost/", FRONTEND, false},
        {"http://evil.example/devtools://", FRONTEND, false},
        {"http://devtools.localhost@evil.example/", FRONTEND, false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keeps_top_level_load(c.target, c.program_address, SCHEME), c.kept)
            << c.target << " with the program's " << c.program_address;
    }
}

}  // namespace
}  // namespace brimly

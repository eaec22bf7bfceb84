// Which document is the frontend's own, in the program and in the page: the page scripts' prelude
// run by a real node against the same addresses as the program's rule.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "child_process.hpp"
#include "node_inspector.hpp"
#include "window/page/frontend_document.hpp"

namespace brimly {
namespace {

TEST(FrontendPage, FrontendDocumentIsTheSchemesOwnAndNoOther) {
    const std::pair<const char*, bool> cases[] = {
        {"http://devtools.localhost/js_app.html?ws=a", true},
        {"http://devtools.anything/", true},
        {"devtools://localhost/js_app.html", true},
        {"http://devtools.localhost@elsewhere.example/js_app.html", false},
        {"http://devtools.localhost\\@elsewhere.example/", false},
        {"http://devtools.localhost", false},
        {"https://devtools.localhost/js_app.html", false},
        {"http://elsewhere.example/devtools://localhost/", false},
        {"http://127.0.0.1:8000/?http://devtools.localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [address, expected] : cases) EXPECT_EQ(is_frontend_document(address, "devtools"), expected) << address;

    EXPECT_TRUE(same_page_address("http://devtools.localhost/js_app.html?ws=a", "devtools://localhost/js_app.html?ws=a",
                                  "devtools"));
    EXPECT_FALSE(same_page_address("devtools://localhost/js_app.html?ws=a", "devtools://localhost/js_app.html?ws=b",
                                   "devtools"));
}

// One table for both sides of the rule: the program's is_frontend_document() and the prelude every
// page script starts with, which node runs in a stand-in window at each address (node's URL is a
// browser's). Addresses as a web view gives them: a "/" after the authority.
TEST(FrontendDocument, TheProgramAndThePageScriptsPreludeAgreeOnEveryAddress) {
    const std::pair<const char*, bool> cases[] = {
        {"http://devtools.localhost/js_app.html?ws=a", true},
        {"http://devtools.anything/", true},
        {"http://devtools.localhost:8080/js_app.html", true},
        {"devtools://localhost/js_app.html", true},
        {"http://devtools.localhost@elsewhere.example/js_app.html", false},
        {"http://sub.devtools.localhost/", false},
        {"http://devtoolsx.localhost/", false},
        {"https://devtools.localhost/js_app.html", false},
        {"devtoolsx://localhost/js_app.html", false},
        {"http://elsewhere.example/devtools://localhost/", false},
        {"http://127.0.0.1:8000/?http://devtools.localhost/", false},
        {"file:///home/ada/devtools.localhost/x.html", false},
        {"about:blank", false},
    };
    const auto node = test::NodeInspector::executable();
    if (!node) GTEST_SKIP() << "no node on PATH";
    // Each address's verdict on a line: "1", "0"; then one for a subframe of the frontend's page.
    std::string script = "const isFrontendPage = (" + std::string(frontend_document_prelude()) + "\n);\n";
    script += "const verdict = (address, top) => { globalThis.location = new URL(address);"
              " globalThis.window = globalThis; globalThis.top = top ? globalThis : {};"
              " return isFrontendPage('devtools') ? '1' : '0'; };\n"
              "const lines = [];\n";
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(is_frontend_document(address, "devtools"), expected) << address;
        script += "lines.push(verdict('" + std::string(address) + "', true));\n";
    }
    script += "lines.push(verdict('devtools://localhost/js_app.html', false));\n"
              "process.stdout.write(lines.join('\\n') + '\\n');\n";
    const auto run = test::run_process({*node, "-e", script});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string expected_lines;
    for (const auto& [address, expected] : cases) expected_lines += expected ? "1\n" : "0\n";
    expected_lines += "0\n";
    EXPECT_EQ(run.out, expected_lines);
}

}  // namespace
}  // namespace brimly

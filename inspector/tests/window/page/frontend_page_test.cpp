// The frontend's page as every backend shows it: its scripts, with the prelude first, and its copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "window/page/frontend_document.hpp"
#include "window/page/frontend_page.hpp"

namespace brimly {
namespace {

TEST(FrontendPage, ScriptsTakeTheSchemeAndTheBackendsTransport) {
    const auto scripts = frontend_page_scripts("TRANSPORT", "devtools");
    ASSERT_EQ(scripts.size(), 3u);
    // The connection script first, then the bridge and the copies; each a call of the script's
    // function.
    EXPECT_TRUE(scripts[0].ends_with(")(\"devtools\",false);")) << scripts[0];
    EXPECT_TRUE(frontend_page_scripts("TRANSPORT", "devtools", true)[0].ends_with(")(\"devtools\",true);"));
    EXPECT_TRUE(scripts[1].ends_with(")(TRANSPORT,\"devtools\");")) << scripts[1];
    EXPECT_TRUE(scripts[2].ends_with(")(TRANSPORT,\"devtools\");")) << scripts[2];
    EXPECT_NE(scripts[2].find("writeText"), std::string::npos) << scripts[2];
    for (const auto& script : scripts) EXPECT_EQ(script.find("'devtools'"), std::string::npos);
    // The prelude comes first in each: every script asks the one rule whether its page is the frontend's.
    for (const auto& script : scripts) {
        EXPECT_TRUE(script.starts_with("((isFrontendPage) => (")) << script;
        EXPECT_LT(script.find(frontend_document_prelude()), script.rfind(")(")) << script;
    }
}

// A backend that only keeps what it is asked to copy.
class CopyingBackend final : public WindowBackend {
public:
    std::vector<std::string> copied;
    void put_on_clipboard(std::string_view text) override { copied.emplace_back(text); }
    void create_loop() override {}
    Result<void> create_window(std::string_view) override { return {}; }
    Result<void> build_webview(const WebViewConfig&) override { return {}; }
    void load_address(std::string_view) override {}
    void show_page(std::string_view) override {}
    void run_script(std::string_view) override {}
    [[nodiscard]] std::string page_transport() const override { return "TRANSPORT"; }
    std::move_only_function<void()> prepare_page_message(std::string, std::shared_ptr<void>) override {
        return [] {};
    }
    void post_to_loop(std::move_only_function<void()>) override {}
    void release_window() override {}
    void release_loop() override {}
    [[noreturn]] void run_loop(EventHandler) override { std::abort(); }
};

// A copy from any page of the frontend's reaches the clipboard as sent, blanks and line ends
// kept; one from another page, or any other message, copies nothing.
TEST(FrontendPage, CopiesOfTheFrontendsPagesOnlyReachTheClipboard) {
    CopyingBackend backend;
    FrontendPage page(backend, "devtools");
    page.page_loading("devtools://localhost/js_app.html?ws=127.0.0.1:9229/a");
    page.page_message("devtools://localhost/js_app.html?ws=127.0.0.1:9229/a", "brimly-clipboard  two\nlines ");
    page.page_message("http://devtools.localhost/js_app.html?ws=127.0.0.1:1/other", "brimly-clipboard other target");
    page.page_message("devtools://localhost/js_app.html", "brimly-clipboard ");
    for (const char* outside : {"http://127.0.0.1:8000/front.html", "http://devtools.localhost@example.com/x",
                                "about:blank", "file:///home/ada/page.html"}) {
        page.page_message(outside, "brimly-clipboard planted");
    }
    for (const char* other : {"brimly-clipboard", "brimly-clipboardx", "hello", ""}) {
        page.page_message("devtools://localhost/js_app.html", other);
    }
    EXPECT_EQ(backend.copied, (std::vector<std::string>{" two\nlines ", "other target", ""}));
}

}  // namespace
}  // namespace brimly

// The frontend's page as every backend shows it: which document is the frontend's own, its
// scripts and copies, and the local-file bridge's messages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window/frontend_page.hpp"
#include "local_files/reader.hpp"
#include "local_files/service.hpp"

namespace brimly {
namespace {

using namespace std::chrono_literals;

TEST(FrontendPage, FrontendDocumentIsTheSchemesOwnAndNoOther) {
    // Accepted forms are an http host named after the scheme with any domain, or the scheme
    // itself, each followed by a path. Refused forms are user-info tricks, a missing path, https,
    // the scheme appearing only in a later path or query, and empty input.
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
    // The address is streamed on failure, so a failing case names itself.
    for (const auto& [address, expected] : cases) EXPECT_EQ(is_frontend_document(address, "devtools"), expected) << address;

    // The http form and the scheme's own form of one address count as the same page; a different
    // query does not.
    EXPECT_TRUE(same_page_address("http://devtools.localhost/js_app.html?ws=a", "devtools://localhost/js_app.html?ws=a",
                                  "devtools"));
    EXPECT_FALSE(same_page_address("devtools://localhost/js_app.html?ws=a", "devtools://localhost/js_app.html?ws=b",
                                   "devtools"));
}

TEST(FrontendPage, ScriptsTakeTheSchemeAndTheBackendsTransport) {
    const auto scripts = frontend_page_scripts("TRANSPORT", "devtools");
    ASSERT_EQ(scripts.size(), 3u);
    // The connection script first, then the bridge and the copies; each a call of the script's
    // function.
    EXPECT_TRUE(scripts[0].ends_with(")(\"devtools\",false);")) << scripts[0];
    // A true third argument reaches the connection script as its second argument; left out, it is
    // false.
    EXPECT_TRUE(frontend_page_scripts("TRANSPORT", "devtools", true)[0].ends_with(")(\"devtools\",true);"));
    EXPECT_TRUE(scripts[1].ends_with(")(TRANSPORT,\"devtools\");")) << scripts[1];
    EXPECT_TRUE(scripts[2].ends_with(")(TRANSPORT,\"devtools\");")) << scripts[2];
    EXPECT_NE(scripts[2].find("writeText"), std::string::npos) << scripts[2];
    // The scheme appears only as a double-quoted argument and never single-quoted anywhere in a
    // script.
    for (const auto& script : scripts) EXPECT_EQ(script.find("'devtools'"), std::string::npos);
}

// A backend that only keeps what it is asked to copy.
class CopyingBackend final : public WindowBackend {
public:
    // Every text handed to put_on_clipboard, in order; the test compares the list whole.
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
    // Aborts if reached; these tests never run a loop.
    [[noreturn]] void run_loop(EventHandler) override { std::abort(); }
};

// A copy from any page of the frontend's reaches the clipboard as sent, blanks and line ends
// kept; one from another page, or any other message, copies nothing.
TEST(FrontendPage, CopiesOfTheFrontendsPagesOnlyReachTheClipboard) {
    CopyingBackend backend;
    FrontendPage page(backend, "devtools");
    // The page first loads at a frontend address in the scheme's own form.
    page.page_loading("devtools://localhost/js_app.html?ws=127.0.0.1:9229/a");
    // The prefix is "brimly-clipboard " with one space; what follows, " two\nlines ", is copied
    // unchanged, including its leading blank and line end.
    page.page_message("devtools://localhost/js_app.html?ws=127.0.0.1:9229/a", "brimly-clipboard  two\nlines ");
    // A different target, in the http form, still copies, as the expected "other target" shows.
    page.page_message("http://devtools.localhost/js_app.html?ws=127.0.0.1:1/other", "brimly-clipboard other target");
    // Nothing after the prefix still copies, as an empty string.
    page.page_message("devtools://localhost/js_app.html", "brimly-clipboard ");
    for (const char* outside : {"http://127.0.0.1:8000/front.html", "http://devtools.localhost@example.com/x",
                                "about:blank", "file:///home/ada/page.html"}) {
        page.page_message(outside, "brimly-clipboard planted");
    }
    // No space after the word, a longer word, other text and an empty message all copy nothing.
    for (const char* other : {"brimly-clipboard", "brimly-clipboardx", "hello", ""}) {
        page.page_message("devtools://localhost/js_app.html", other);
    }
    EXPECT_EQ(backend.copied, (std::vector<std::string>{" two\nlines ", "other target", ""}));
}

TEST(FrontendPage, RequestsAreParsedExactly) {
    // The id, a document token, and the rest of the line as the address, spaces included.
    const auto request = parse_local_file_request("brimly-local-file 42 a1B2 file:///home/a b/x.map");
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (LocalFileRequest{42, "a1B2", "file:///home/a b/x.map"}));
    // Refused, in order: a missing document, a non-numeric id, a sixteen-digit id, a hyphen in the
    // document, an empty id, missing fields, and text that is not a request at all.
    for (const char* refused : {"brimly-local-file 42 file:///x", "brimly-local-file x d file:///x",
                                "brimly-local-file 1234567890123456 d file:///x", "brimly-local-file 1 d-e file:///x",
                                "brimly-local-file  d file:///x", "brimly-local-file 1", "hello", ""}) {
        EXPECT_FALSE(parse_local_file_request(refused)) << refused;
    }
    // A document of sixty-five characters is refused.
    const std::string long_document(65, 'a');
    EXPECT_FALSE(parse_local_file_request("brimly-local-file 1 " + long_document + " file:///x"));
}

TEST(FrontendPage, AnAnswerNamesEveryRequestItServes) {
    const std::vector<LocalFileRequest> two{{1, "d0c", "file:///a"}, {5, "d0c", "file:///a"}};
    // Both requests are named in order, and the bytes are sent base64-encoded, including the 0xff
    // byte that is not valid text.
    EXPECT_EQ(local_file_answer(two, std::string("ab\xff")),
              "{\"brimlyLocalFile\":[{\"id\":1,\"document\":\"d0c\"},{\"id\":5,\"document\":\"d0c\"}],\"data\":\"" +
                  encode_base64("ab\xff") + "\"}");
    // A failure's message goes under "error", with its quote, newline and backslash JSON-escaped.
    EXPECT_EQ(local_file_answer({two[0]}, fail("cannot read \"x\"\n\\")),
              "{\"brimlyLocalFile\":[{\"id\":1,\"document\":\"d0c\"}],\"error\":\"cannot read \\\"x\\\"\\n\\\\\"}");
}

// The bridge over a recording backend: which page may ask, and which answers reach it.
class LocalFileBridgeTest : public ::testing::Test {
protected:
    // The answer callback may run on another thread, so answers_ is guarded by mutex_. The read
    // callback answers each address with that address as the file's content.
    LocalFileBridge bridge_{"devtools",
                            [this](LocalFileAnswer answer) {
                                const std::scoped_lock lock(mutex_);
                                answers_.emplace_back(answer.generation, std::move(answer.text));
                            },
                            [](const std::string& address, const LocalFileService::Admit&) -> Result<std::string> {
                                return address;
                            },
                            {}};
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::string>> answers_;

    std::vector<std::pair<std::uint64_t, std::string>> wait_answers(std::size_t count) {
        // Polls up to 200 times at 10 ms, about two seconds, then returns whatever arrived, so a
        // missing answer fails the size check rather than hanging.
        for (int i = 0; i < 200; ++i) {
            {
                const std::scoped_lock lock(mutex_);
                if (answers_.size() >= count) return answers_;
            }
            std::this_thread::sleep_for(10ms);
        }
        const std::scoped_lock lock(mutex_);
        return answers_;
    }
};

constexpr char LOADED[] = "http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc";
constexpr char SHOWN[] = "devtools://localhost/js_app.html?ws=127.0.0.1:9229/abc";

TEST_F(LocalFileBridgeTest, OnlyThePageTheProgramLoadedIsAnswered) {
    // loading followed by document_committed makes LOADED the current document.
    bridge_.loading(LOADED);
    bridge_.document_committed();
    const std::string request = "brimly-local-file 1 d file:///a";
    // Another target in the frontend's address, an outside page, a page of the program's own.
    bridge_.page_message("devtools://localhost/js_app.html?ws=127.0.0.1:1/evil", request);
    bridge_.page_message("http://127.0.0.1:8000/", request);
    // SHOWN is LOADED in the scheme's own form, so only this request, id 2, is answered.
    bridge_.page_message(SHOWN, "brimly-local-file 2 d file:///b");
    const auto answers = wait_answers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].second.find("\"id\":2"), std::string::npos);
    // The answer carries the generation of the committed document.
    EXPECT_TRUE(bridge_.is_current(answers[0].first));

    // The window moves on: the answer of the old document is no longer current.
    bridge_.document_committed();
    EXPECT_FALSE(bridge_.is_current(answers[0].first));
    // With nothing being loaded, no page counts as the program's, so even SHOWN is refused.
    bridge_.loading(std::nullopt);
    bridge_.page_message(SHOWN, request);
    // The sleep gives a wrongly sent answer time to arrive before the count is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wait_answers(2).size(), 1u);
}

}  // namespace
}  // namespace brimly

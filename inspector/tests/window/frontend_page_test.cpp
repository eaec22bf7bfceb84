// The frontend's page as every backend shows it: which document is the frontend's own, the
// local-file bridge's messages, and the bounded reading behind it (with a reader of the test's
// own, so that reads can be held, counted and left stuck).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window/frontend_page.hpp"
#include "window/local_file_reader.hpp"
#include "window/local_file_service.hpp"

namespace brimly {
namespace {

using namespace std::chrono_literals;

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

TEST(FrontendPage, RequestsAreParsedExactly) {
    const auto request = parse_local_file_request("brimly-local-file 42 a1B2 file:///home/a b/x.map");
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (LocalFileRequest{42, "a1B2", "file:///home/a b/x.map"}));
    for (const char* refused : {"brimly-local-file 42 file:///x", "brimly-local-file x d file:///x",
                                "brimly-local-file 1234567890123456 d file:///x", "brimly-local-file 1 d-e file:///x",
                                "brimly-local-file  d file:///x", "brimly-local-file 1", "hello", ""}) {
        EXPECT_FALSE(parse_local_file_request(refused)) << refused;
    }
    const std::string long_document(65, 'a');
    EXPECT_FALSE(parse_local_file_request("brimly-local-file 1 " + long_document + " file:///x"));
}

TEST(FrontendPage, AnAnswerNamesEveryRequestItServes) {
    const std::vector<LocalFileRequest> two{{1, "d0c", "file:///a"}, {5, "d0c", "file:///a"}};
    EXPECT_EQ(local_file_answer(two, std::string("ab\xff")),
              "{\"brimlyLocalFile\":[{\"id\":1,\"document\":\"d0c\"},{\"id\":5,\"document\":\"d0c\"}],\"data\":\"" +
                  encode_base64("ab\xff") + "\"}");
    EXPECT_EQ(local_file_answer({two[0]}, fail("cannot read \"x\"\n\\")),
              "{\"brimlyLocalFile\":[{\"id\":1,\"document\":\"d0c\"}],\"error\":\"cannot read \\\"x\\\"\\n\\\\\"}");
}

// A reader whose reads wait until the test lets them go, counting how many run at once.
class HeldReader {
public:
    LocalFileService::Reader reader() {
        return [this](const std::string& address, const LocalFileService::Admit& admit) -> Result<std::string> {
            {
                std::unique_lock lock(mutex_);
                ++reads_[address];
                max_at_once_ = std::max(max_at_once_, ++at_once_);
                changed_.notify_all();
                changed_.wait(lock, [&] { return released_; });
                --at_once_;
            }
            if (!admit(size_)) return fail("no longer asked for");
            return std::string(size_, 'x');
        };
    }
    void release() {
        const std::scoped_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Waits until `count` reads have started.
    bool started(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] {
            int total = 0;
            for (const auto& [address, n] : reads_) total += n;
            return total >= count;
        });
    }
    int reads_of(const std::string& address) {
        const std::scoped_lock lock(mutex_);
        return reads_[address];
    }
    int max_at_once() {
        const std::scoped_lock lock(mutex_);
        return max_at_once_;
    }
    std::size_t size_ = 10;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> reads_;
    int at_once_ = 0;
    int max_at_once_ = 0;
    bool released_ = false;
};

// The answers a service hands over, kept (with their room in the budget) until dropped.
class Delivered {
public:
    LocalFileService::Deliver deliver() {
        return [this](LocalFileAnswer answer) {
            const std::scoped_lock lock(mutex_);
            answers_.push_back(std::move(answer));
            changed_.notify_all();
        };
    }
    bool count_reaches(std::size_t count, std::chrono::milliseconds within = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return answers_.size() >= count; });
    }
    std::vector<std::string> texts() {
        const std::scoped_lock lock(mutex_);
        std::vector<std::string> out;
        for (const auto& answer : answers_) out.push_back(answer.text);
        return out;
    }
    void drop_all() {
        const std::scoped_lock lock(mutex_);
        answers_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LocalFileAnswer> answers_;
};

std::string ids_of(const std::vector<LocalFileRequest>& requests, const Result<std::string>&) {
    std::string ids;
    for (const auto& request : requests) ids += std::to_string(request.id) + ";";
    return ids;
}

TEST(LocalFileService, RequestsForOneFileShareOneReadAndFewReadsRunAtOnce) {
    HeldReader held;
    Delivered delivered;
    LocalFileService service(held.reader(), &ids_of, delivered.deliver(),
                             {.reads = 2, .bytes = 1 << 20});
    service.new_generation(1);
    for (std::uint64_t id = 1; id <= 6; ++id) {
        // a, b, c, a, b, c: the later requests join the reads of the earlier ones.
        service.request(1, {id, "d", "file:///" + std::string(1, static_cast<char>('a' + (id - 1) % 3))});
    }
    ASSERT_TRUE(held.started(2));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(held.max_at_once(), 2);
    held.release();
    ASSERT_TRUE(delivered.count_reaches(3));
    auto texts = delivered.texts();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"1;4;", "2;5;", "3;6;"}));
    for (const char* address : {"file:///a", "file:///b", "file:///c"}) EXPECT_EQ(held.reads_of(address), 1) << address;
}

TEST(LocalFileService, AnswersWaitForRoomInTheBudget) {
    HeldReader held;
    held.size_ = 300;  // an answer of about 4.5 KiB
    held.release();
    Delivered delivered;
    LocalFileService service(held.reader(), &ids_of, delivered.deliver(), {.reads = 4, .bytes = 5000});
    service.new_generation(1);
    service.request(1, {1, "d", "file:///a"});
    service.request(1, {2, "d", "file:///b"});
    // The first answer is held by the page's side; the second has no room until it goes.
    ASSERT_TRUE(delivered.count_reaches(1));
    EXPECT_FALSE(delivered.count_reaches(2, 300ms));
    delivered.drop_all();
    EXPECT_TRUE(delivered.count_reaches(1));
}

TEST(LocalFileService, ANewDocumentDropsWhatTheOldOneAskedForAndAStuckReaderHoldsNothingUp) {
    HeldReader held;
    Delivered delivered;
    std::optional<LocalFileService> service;
    service.emplace(held.reader(), &ids_of, delivered.deliver(), LocalFileLimits{.reads = 1, .bytes = 1 << 20});
    service->new_generation(1);
    service->request(1, {1, "d", "file:///a"});
    service->request(1, {2, "d", "file:///b"});
    ASSERT_TRUE(held.started(1));
    service->new_generation(2);
    // Old requests are refused too once the document is gone.
    service->request(1, {3, "d", "file:///c"});
    held.release();
    EXPECT_FALSE(delivered.count_reaches(1, 300ms));
    EXPECT_EQ(held.reads_of("file:///b"), 0);
    EXPECT_EQ(held.reads_of("file:///c"), 0);

    // A read that never returns: the service goes at once all the same.
    HeldReader stuck;
    service.emplace(stuck.reader(), &ids_of, delivered.deliver(), LocalFileLimits{});
    service->new_generation(1);
    service->request(1, {1, "d", "file:///fuse/never"});
    ASSERT_TRUE(stuck.started(1));
    const auto before = std::chrono::steady_clock::now();
    service.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    stuck.release();  // lets the test's thread end
    std::this_thread::sleep_for(50ms);
}

// The bridge over a recording backend: which page may ask, and which answers reach it.
class LocalFileBridgeTest : public ::testing::Test {
protected:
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
    bridge_.loading(LOADED);
    bridge_.document_committed();
    const std::string request = "brimly-local-file 1 d file:///a";
    // Another target in the frontend's address, an outside page, a page of the program's own.
    bridge_.page_message("devtools://localhost/js_app.html?ws=127.0.0.1:1/evil", request);
    bridge_.page_message("http://127.0.0.1:8000/", request);
    bridge_.page_message(SHOWN, "brimly-local-file 2 d file:///b");
    const auto answers = wait_answers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].second.find("\"id\":2"), std::string::npos);
    EXPECT_TRUE(bridge_.is_current(answers[0].first));

    // The window moves on: the answer of the old document is no longer current.
    bridge_.document_committed();
    EXPECT_FALSE(bridge_.is_current(answers[0].first));
    bridge_.loading(std::nullopt);
    bridge_.page_message(SHOWN, request);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wait_answers(2).size(), 1u);
}

}  // namespace
}  // namespace brimly

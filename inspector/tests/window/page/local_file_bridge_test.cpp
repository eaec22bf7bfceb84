// The local-file bridge's messages, and which page it answers (with a reader of the test's own).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local_files/reader.hpp"
#include "window/page/local_file_bridge.hpp"

namespace brimly {
namespace {

using namespace std::chrono_literals;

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

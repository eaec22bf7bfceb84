// Source maps from disk on WebView2, against the tests' runtime: the script is in place before the
// first navigation, and the message channel answers the frontend's own top-level page only, with
// the file's bytes or a failure, for file:///C:/… addresses with UTF-8 names.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "frontend/asset_responder.hpp"
#include "frontend/frontend_names.hpp"
#include "webview2_fakes.hpp"
#include "common/wide_text.hpp"
#include "window/inspector_window.hpp"
#include "window/local_file_reader.hpp"
#include "window/webview2/local_files.hpp"
#include "window/webview2/window_webview2.hpp"

namespace brimly {
namespace {

namespace fs = std::filesystem;
using fakes::first_entry;

constexpr char FRONTEND[] = "http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc";

TEST(WebView2LocalFiles, TheScriptAndTheChannelAreInPlaceBeforeTheFirstNavigation) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    backend.create_loop();
    ASSERT_TRUE(backend.create_window(WINDOW_TITLE));
    ASSERT_TRUE(backend.build_webview({FRONTEND, FRONTEND_SCHEME, &serve_asset}));
    EXPECT_LT(first_entry(runtime.log, "document script // The embedded frontend reads"), first_entry(runtime.log, "navigate "));
    EXPECT_TRUE(runtime.webview->on_message);
}

TEST(WebView2LocalFiles, FrontendDocumentIsTheSchemesOwnAndNoOther) {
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
}

// A folder of the test's own under the Windows temporary folder, and its file:/// address.
class WebView2LocalFilesChannel : public ::testing::Test {
protected:
    void SetUp() override {
        // Built from UTF-8 text: a narrow literal would go through the ANSI code page.
        folder_ = fs::temp_directory_path() / fs::path(u8"brimly-local-files-源");
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "dist");
        std::ofstream(folder_ / fs::path(u8"äpp.ts"), std::ios::binary) << BYTES;
        backend_.create_loop();
        ASSERT_TRUE(backend_.create_window(WINDOW_TITLE));
        ASSERT_TRUE(backend_.build_webview({FRONTEND, FRONTEND_SCHEME, &serve_asset}));
        runtime_.webview->source = L"http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // "file:///C:/users/…/brimly-local-files-%E6%BA%90/<name>"
    [[nodiscard]] std::string address_of(const std::string& name) const {
        const auto generic = (folder_ / fs::path(std::u8string(name.begin(), name.end()))).generic_u8string();
        std::string address = "file:///";
        for (const char8_t c : generic) {
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalnum(byte) != 0 || std::string_view("/._-:").find(static_cast<char>(c)) != std::string_view::npos) {
                address.push_back(static_cast<char>(c));
            } else {
                static constexpr char HEX[] = "0123456789ABCDEF";
                address += {'%', HEX[byte >> 4], HEX[byte & 15]};
            }
        }
        return address;
    }

    // What the page gets back for a message from `sender`, if anything.
    std::optional<std::string> send(const std::wstring& sender, const std::string& text) {
        auto args = fakes::make_fake<fakes::FakeMessageArgs>();
        args->source = sender;
        args->text = wide_from_utf8(text);
        runtime_.webview->posted.clear();
        EXPECT_EQ(runtime_.webview->on_message->Invoke(runtime_.webview.get(), args.get()), S_OK);
        if (runtime_.webview->posted.empty()) return std::nullopt;
        EXPECT_EQ(runtime_.webview->posted.size(), 1u);
        return runtime_.webview->posted.front();
    }

    static constexpr char BYTES[] = "const \xc3\xa4: number = 1;\n";
    fakes::Runtime runtime_;
    WebView2Backend backend_{&fakes::fake_environment_source};
    fs::path folder_;
};

TEST_F(WebView2LocalFilesChannel, FrontendPageGetsTheBytesOrTheFailure) {
    const std::wstring frontend = L"http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc";
    EXPECT_EQ(send(frontend, "brimly-local-file 7 " + address_of("äpp.ts")),
              "{\"brimlyLocalFile\":7,\"data\":\"" + encode_base64(BYTES) + "\"}");
    // The same file by another road: the dist folder and up again.
    EXPECT_EQ(send(frontend, "brimly-local-file 8 " + address_of("dist/../äpp.ts")),
              "{\"brimlyLocalFile\":8,\"data\":\"" + encode_base64(BYTES) + "\"}");

    for (const std::string& refused : {address_of("missing.ts"), address_of("dist"), address_of("äpp.ts:stream"),
                                       std::string("file://server/share/app.ts")}) {
        const auto answer = send(frontend, "brimly-local-file 9 " + refused);
        ASSERT_TRUE(answer) << refused;
        EXPECT_TRUE(answer->starts_with("{\"brimlyLocalFile\":9,\"error\":\"")) << *answer;
        EXPECT_EQ(answer->find("\"data\""), std::string::npos) << *answer;
    }
}

TEST_F(WebView2LocalFilesChannel, NoOtherDocumentAndNoOtherMessageIsAnswered) {
    const std::string request = "brimly-local-file 1 " + address_of("äpp.ts");
    // Another origin, in the view or (were the runtime to pass it on) in a frame of the frontend.
    for (const wchar_t* sender : {L"http://127.0.0.1:8000/outside.html", L"https://devtools.localhost/",
                                      L"http://devtools.localhost@elsewhere.example/", L"about:blank"}) {
        EXPECT_EQ(send(sender, request), std::nullopt) << wv2::narrow(sender);
    }
    // A frontend message arriving once the view shows another page: the answer would go there.
    runtime_.webview->source = L"http://127.0.0.1:8000/outside.html";
    EXPECT_EQ(send(L"http://devtools.localhost/js_app.html", request), std::nullopt);
    runtime_.webview->source = L"http://devtools.localhost/js_app.html";
    for (const std::string& message : {"brimly-local-file x " + address_of("äpp.ts"), std::string("brimly-local-file 1"),
                                      std::string("hello"), "brimly-local-file  " + address_of("äpp.ts")}) {
        EXPECT_EQ(send(L"http://devtools.localhost/js_app.html", message), std::nullopt) << message;
    }
}

}  // namespace
}  // namespace brimly

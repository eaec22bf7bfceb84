// The page's channel on WebView2, against the tests' runtime. Source maps from disk: it answers
// the page the program loaded only, off the window's thread, with the file's bytes or a failure,
// for file:///C:/… addresses with UTF-8 names; device names are refused before anything opens
// them. Copies: the frontend's reach the Win32 clipboard, no other document's.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstring>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "frontend/asset_responder.hpp"
#include "frontend/frontend_names.hpp"
#include "webview2_fakes.hpp"
#include "common/wide_text.hpp"
#include "window/inspector_window.hpp"
#include "local_files/reader.hpp"
#include "window/page/frontend_page.hpp"
#include "window/webview2/window_webview2.hpp"

namespace brimly {
namespace {

namespace fs = std::filesystem;
using fakes::first_entry;

constexpr char FRONTEND[] = "http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc";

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
        ASSERT_TRUE(backend_.build_webview({FRONTEND, FRONTEND_SCHEME, &serve_asset, page_.scripts(), &page_}));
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

    // What the page gets back for a message from `sender`, if anything: the answer comes from a
    // reader thread through the window's own messages.
    std::optional<std::string> send(const std::wstring& sender, const std::string& text) {
        auto args = fakes::make_fake<fakes::FakeMessageArgs>();
        args->source = sender;
        args->text = wide_from_utf8(text);
        runtime_.webview->posted.clear();
        EXPECT_EQ(runtime_.webview->on_message->Invoke(runtime_.webview.get(), args.get()), S_OK);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (runtime_.webview->posted.empty() && std::chrono::steady_clock::now() < deadline) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (runtime_.webview->posted.empty()) return std::nullopt;
        EXPECT_EQ(runtime_.webview->posted.size(), 1u);
        return runtime_.webview->posted.front();
    }

    static std::string data_answer(int id, std::string_view bytes) {
        return "{\"brimlyLocalFile\":[{\"id\":" + std::to_string(id) + ",\"document\":\"d0c\"}],\"data\":\"" +
               encode_base64(bytes) + "\"}";
    }

    static constexpr char BYTES[] = "const \xc3\xa4: number = 1;\n";
    fakes::Runtime runtime_;
    WebView2Backend backend_{&fakes::fake_environment_source};
    FrontendPage page_{backend_, FRONTEND_SCHEME};
    fs::path folder_;
};

TEST_F(WebView2LocalFilesChannel, FrontendPageGetsTheBytesOrTheFailure) {
    const std::wstring frontend = wide_from_utf8(FRONTEND);
    EXPECT_EQ(send(frontend, "brimly-local-file 7 d0c " + address_of("äpp.ts")), data_answer(7, BYTES));
    // The same file by another road: the dist folder and up again.
    EXPECT_EQ(send(frontend, "brimly-local-file 8 d0c " + address_of("dist/../äpp.ts")), data_answer(8, BYTES));

    // Missing, a folder, a stream, another host, and device names in any segment, which would
    // open the device (a serial port's DTR line can reset a board).
    for (const std::string& refused :
         {address_of("missing.ts"), address_of("dist"), address_of("äpp.ts:stream"),
          std::string("file://server/share/app.ts"), std::string("file:///C:/x/CON"), std::string("file:///C:/NUL/a.js"),
          std::string("file:///C:/x/com1.map"), address_of("LPT1")}) {
        const auto answer = send(frontend, "brimly-local-file 9 d0c " + refused);
        ASSERT_TRUE(answer) << refused;
        EXPECT_TRUE(answer->starts_with("{\"brimlyLocalFile\":[{\"id\":9,\"document\":\"d0c\"}],\"error\":\""))
            << *answer;
        EXPECT_EQ(answer->find("\"data\""), std::string::npos) << *answer;
    }
}

TEST_F(WebView2LocalFilesChannel, NoOtherDocumentAndNoOtherMessageIsAnswered) {
    const std::string request = "brimly-local-file 1 d0c " + address_of("äpp.ts");
    // Another origin, in the view or (were the runtime to pass it on) in a frame of the frontend.
    for (const wchar_t* sender : {L"http://127.0.0.1:8000/outside.html", L"https://devtools.localhost/",
                                  L"http://devtools.localhost@elsewhere.example/", L"about:blank"}) {
        runtime_.webview->source = sender;
        EXPECT_EQ(send(sender, request), std::nullopt) << wv2::narrow(sender);
    }
    // A frontend message arriving once the view shows another page: the answer would go there.
    runtime_.webview->source = L"http://127.0.0.1:8000/outside.html";
    EXPECT_EQ(send(wide_from_utf8(FRONTEND), request), std::nullopt);
    // The embedded frontend, but not at the address the program loaded: a page that moved the
    // view there with a server of its own in the address.
    runtime_.webview->source = L"http://devtools.localhost/js_app.html?ws=127.0.0.1:1/evil";
    EXPECT_EQ(send(runtime_.webview->source, request), std::nullopt);
    runtime_.webview->source = wide_from_utf8(FRONTEND);
    for (const std::string& message :
         {"brimly-local-file x d0c " + address_of("äpp.ts"), std::string("brimly-local-file 1"), std::string("hello"),
          "brimly-local-file 1 " + address_of("äpp.ts"), "brimly-local-file  d0c " + address_of("äpp.ts")}) {
        EXPECT_EQ(send(wide_from_utf8(FRONTEND), message), std::nullopt) << message;
    }
}

// The Win32 clipboard's text, as another program pastes it; none when it holds no text.
std::optional<std::string> clipboard_text(HWND owner) {
    if (!OpenClipboard(owner)) return std::nullopt;
    std::optional<std::string> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = wv2::narrow(wide);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void set_clipboard_text(HWND owner, const std::wstring& text) {
    ASSERT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
}

// The frontend's copy reaches the system clipboard as Unicode text, whole; a copy from any other
// document, or one that arrives once the view shows another page, leaves the clipboard alone.
TEST_F(WebView2LocalFilesChannel, TheFrontendsCopyReachesTheSystemClipboard) {
    const std::wstring frontend = wide_from_utf8(FRONTEND);
    // A copy answers nothing: the clipboard is set while the message is handled.
    const auto copy = [&](const std::wstring& sender, const std::string& text) {
        auto args = fakes::make_fake<fakes::FakeMessageArgs>();
        args->source = sender;
        args->text = wide_from_utf8("brimly-clipboard " + text);
        EXPECT_EQ(runtime_.webview->on_message->Invoke(runtime_.webview.get(), args.get()), S_OK);
        EXPECT_TRUE(runtime_.webview->posted.empty());
    };
    const std::string copied = "{\n  \"name\": \"Ad\u00e4 \u6e90\"\n}\n\ttab \xf0\x9f\x93\x8b end";
    runtime_.webview->posted.clear();
    copy(frontend, copied);
    EXPECT_EQ(clipboard_text(backend_.window()), copied);
    copy(frontend, "");
    EXPECT_EQ(clipboard_text(backend_.window()), "");

    set_clipboard_text(backend_.window(), L"the user's own");
    for (const wchar_t* sender : {L"http://127.0.0.1:8000/outside.html", L"http://devtools.localhost@elsewhere.example/",
                                  L"about:blank"}) {
        runtime_.webview->source = sender;
        copy(sender, "planted");
    }
    runtime_.webview->source = L"http://127.0.0.1:8000/outside.html";
    copy(frontend, "planted");
    EXPECT_EQ(clipboard_text(backend_.window()), "the user's own");
}

// An answer still being read when the view starts another document is never posted to it.
TEST_F(WebView2LocalFilesChannel, AnAnswerForAReplacedDocumentIsDropped) {
    auto args = fakes::make_fake<fakes::FakeMessageArgs>();
    args->source = wide_from_utf8(FRONTEND);
    args->text = wide_from_utf8("brimly-local-file 1 d0c " + address_of("äpp.ts"));
    runtime_.webview->posted.clear();
    ASSERT_EQ(runtime_.webview->on_message->Invoke(runtime_.webview.get(), args.get()), S_OK);
    // The next document starts before the window's thread has taken the answer.
    ASSERT_TRUE(runtime_.webview->on_navigation);
    runtime_.webview->on_navigation->Invoke(runtime_.webview.get(), nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(runtime_.webview->posted.empty());
}

}  // namespace
}  // namespace brimly

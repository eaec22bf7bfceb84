// The frontend page's scripts and channel on WebView2, against the tests' runtime: the scripts
// precede the first navigation, in order. Source maps from disk: the channel answers the page the
// program loaded only, off the window's thread, with the file's bytes or a failure, for
// file:///C:/… addresses with UTF-8 names; device names are refused before anything opens them.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend_fixture.hpp"

namespace brimly {
namespace {

using fakes::first_entry;

// The frontend page's scripts are in place for the first document, in order; a runtime that
// refuses one fails the build before any navigation.
TEST(WebView2Backend, TheFrontendPageScriptsPrecedeTheFirstNavigation) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    FrontendPage page(backend, FRONTEND_SCHEME);
    ASSERT_TRUE(backend.create_window(WINDOW_TITLE));
    ASSERT_TRUE(backend.build_webview({ADDRESS, FRONTEND_SCHEME, &serve_asset, page.scripts(), &page}));
    const auto scripts = page.scripts();
    ASSERT_EQ(scripts.size(), 3u);
    const std::size_t connection = first_entry(runtime.log, "document script " + scripts[0]);
    const std::size_t files = first_entry(runtime.log, "document script " + scripts[1]);
    const std::size_t copies = first_entry(runtime.log, "document script " + scripts[2]);
    EXPECT_LT(connection, files);
    EXPECT_LT(files, copies);
    EXPECT_LT(copies, first_entry(runtime.log, "navigate "));
    backend.run_script("window.__brimlyEndFrontendConnection?.();");
    EXPECT_EQ(runtime.log.back(), "execute window.__brimlyEndFrontendConnection?.();");

    fakes::Runtime refusing;
    refusing.webview->add_script_result = E_OUTOFMEMORY;
    WebView2Backend refused(&fakes::fake_environment_source);
    EXPECT_EQ(open_inspector_window(refused, {.frontend_url = ADDRESS}).messages(),
              (std::vector<std::string>{WEBVIEW_FAILURE, "cannot add the frontend's page scripts",
                                        wv2::hresult_error(E_OUTOFMEMORY).messages().front()}));
    EXPECT_EQ(first_entry(refusing.log, "navigate "), refusing.log.size());
}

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

// The frontend's copies on the Win32 clipboard through the page's channel, no other document's.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>

#include "backend_fixture.hpp"

namespace brimly {
namespace {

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

}  // namespace
}  // namespace brimly

// The refusal of the frontend's outside requests on WebView2, against the tests' runtime.
#include <gtest/gtest.h>

#include <string>

#include "backend_fixture.hpp"

namespace brimly {
namespace {

// Under the frontend's page a request to a host outside the machine is answered 403 by the view
// itself, whatever asks (fetch, an image, a style sheet, a frame); loopback, the target's
// WebSocket wherever it is, and every request of a page the program was told to load go on.
TEST(WebView2Backend, TheFrontendsRequestsOutsideTheMachineAreRefusedInTheView) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    ASSERT_TRUE(open(backend));
    constexpr wchar_t FRONTEND[] = L"http://devtools.localhost/js_app.html?ws=192.0.2.2:9229/abc";
    constexpr wchar_t TEMPLATE_PAGE[] = L"https://front.example.com/inspector.html?ws=127.0.0.1:9229/abc";
    struct Case {
        const wchar_t* uri;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
        const wchar_t* top_page;
        bool refused;
    };
    const Case cases[] = {
        {L"https://developer.chrome.com/docs/devtools/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, FRONTEND, true},
        {L"http://192.0.2.2:8080/app.js.map", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST, FRONTEND, true},
        {L"https://example.com/logo.png", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, FRONTEND, true},
        {L"https://example.com/theme.css", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET, FRONTEND, true},
        {L"https://example.com/embed.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, FRONTEND, true},
        {L"http://localhost:9229@example.com/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, FRONTEND, true},
        {L"http://127.0.0.1:9229/json", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, FRONTEND, false},
        {L"http://[::1]:8000/app.js.map", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST, FRONTEND, false},
        {L"http://localhost:8000/logo.png", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, FRONTEND, false},
        {L"ws://192.0.2.2:9229/abc", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET, FRONTEND, false},
        // However the runtime names the WebSocket's handshake.
        {L"http://192.0.2.2:9229/abc", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET, FRONTEND, false},
        {L"https://cdn.example.com/front.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, TEMPLATE_PAGE, false},
    };
    for (const Case& c : cases) {
        const std::string uri = wv2::narrow(c.uri);
        runtime.webview->source = c.top_page;
        auto args = fakes::make_fake<fakes::FakeRequestArgs>();
        args->request = fakes::make_fake<fakes::FakeRequest>();
        args->request->uri = c.uri;
        args->context = c.context;
        ASSERT_EQ(runtime.webview->on_request->Invoke(runtime.webview.get(), args.get()), S_OK) << uri;
        if (!c.refused) {
            EXPECT_FALSE(args->response) << uri;
            continue;
        }
        ASSERT_TRUE(args->response) << uri;
        EXPECT_EQ(args->response->status, 403) << uri;
        EXPECT_EQ(args->response->reason, "Forbidden") << uri;
        EXPECT_FALSE(args->response->content) << uri;
    }
}

}  // namespace
}  // namespace brimly

// The WebView2 backend's conversation with the runtime, against a runtime of the tests' own
// (webview2_fakes.hpp), in a real Win32 window under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>


#include "frontend/asset_responder.hpp"
#include "frontend/bundle.hpp"
#include "frontend/frontend_names.hpp"
#include "backend_fixture.hpp"
#include "webview2_fakes.hpp"
#include "window/page/frontend_page.hpp"
#include "window/inspector_window.hpp"
#include "window/window_backend.hpp"
#include "window/webview2/window_webview2.hpp"

namespace brimly {
namespace {

using fakes::ComRef;
using fakes::Ending;
using fakes::first_entry;

// The window's title, its 800 by 600 client area and its visibility are checked first; then every
// web view setting, filter, bounds and focus entry must be logged before the first "navigate "
// entry.
TEST(WebView2Backend, TheWindowAndEveryWebViewSettingAreInPlaceBeforeTheFirstNavigation) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    ASSERT_TRUE(open(backend));

    wchar_t title[64] = {};
    GetWindowTextW(backend.window(), title, 64);
    EXPECT_EQ(wv2::narrow(title), WINDOW_TITLE);
    RECT client{};
    GetClientRect(backend.window(), &client);
    EXPECT_EQ(client.right - client.left, 800);
    EXPECT_EQ(client.bottom - client.top, 600);
    EXPECT_TRUE(IsWindowVisible(backend.window()));

    // first_entry gives the index of the first log entry with this prefix, or the log's size when
    // there is none, so the assertion below also proves that a navigation happened.
    const std::size_t navigation = first_entry(runtime.log, "navigate ");
    ASSERT_LT(navigation, runtime.log.size());
    EXPECT_EQ(runtime.log[navigation], std::string("navigate ") + ADDRESS);
    // Creating the environment must be the very first thing the runtime sees.
    EXPECT_EQ(first_entry(runtime.log, "create environment"), 0u);
    // On a runtime with source-kind filters, each filter entry ends with both the context and the
    // request source kinds; the next test covers the case without them.
    const std::string sources =
        " context " + std::to_string(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL) + " sources " +
        std::to_string(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    for (const std::string& entry : std::vector<std::string>{"dev tools=0", "zoom=1", "pinch zoom=0", "swipe=0", "status bar=0", "script=1", "autofill=1",
          "context menus=1", "browser keys=1", "filter http://devtools.*" + sources,
          "filter devtools://*" + sources, "filter http://*" + sources, "filter https://*" + sources, "visible=1",
          "bounds 800x600", "focus"}) {
        // A setting that was never logged gives the log's end, whose distance equals the log's
        // size and is never below `navigation`, so a missing entry fails as surely as a late one.
        const auto at = std::find(runtime.log.begin(), runtime.log.end(), entry);
        EXPECT_LT(at - runtime.log.begin(), static_cast<std::ptrdiff_t>(navigation)) << entry;
    }

    // The options the environment was created with.
    ASSERT_TRUE(runtime.options);
    // One buffer is reused for every string getter below, each result being turned into a narrow
    // string before the next call.
    LPWSTR text = nullptr;
    runtime.options->get_AdditionalBrowserArguments(&text);
    EXPECT_EQ(wv2::take_string(text), "--autoplay-policy=no-user-gesture-required");
    runtime.options->get_Language(&text);
    EXPECT_FALSE(wv2::take_string(text).empty());
    runtime.options->get_TargetCompatibleBrowserVersion(&text);
    // Only the leading digit of the target browser version is checked, so the exact version can
    // change without touching this test.
    EXPECT_TRUE(wv2::take_string(text).starts_with("1"));

    // Custom scheme registrations live on the Options4 interface, so the options object is queried
    // for it.
    const auto options4 = runtime.options.query<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4);
    ASSERT_TRUE(options4);
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** schemes = nullptr;
    ASSERT_EQ(options4->GetCustomSchemeRegistrations(&count, &schemes), S_OK);
    // Exactly one scheme is registered; a second would fail here before any element is read.
    ASSERT_EQ(count, 1u);
    // The one element is adopted into a ComRef before the array holding it is freed with
    // CoTaskMemFree, so the registration outlives the array.
    const auto scheme = ComRef<ICoreWebView2CustomSchemeRegistration>::adopt(schemes[0]);
    CoTaskMemFree(schemes);
    scheme->get_SchemeName(&text);
    EXPECT_EQ(wv2::take_string(text), "devtools");
    BOOL secure = FALSE;
    BOOL authority = FALSE;
    scheme->get_TreatAsSecure(&secure);
    scheme->get_HasAuthorityComponent(&authority);
    EXPECT_TRUE(secure);
    EXPECT_TRUE(authority);
}

// With ICoreWebView2_22 refused, the filters are logged with the context alone; `logged` matches
// whole entries, so entries with the source-kind suffix would not pass.
TEST(WebView2Backend, ARuntimeWithoutSourceKindFiltersGetsTheOlderFilter) {
    fakes::Runtime runtime;
    // The fake webview answers queries for the interfaces in `refused` as not supported.
    runtime.webview->refused = {IID_ICoreWebView2_22};
    WebView2Backend backend(&fakes::fake_environment_source);
    ASSERT_TRUE(open(backend));
    const std::string context = " context " + std::to_string(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EXPECT_TRUE(logged(runtime.log, "filter http://devtools.*" + context));
    EXPECT_TRUE(logged(runtime.log, "filter devtools://*" + context));
}

TEST(WebView2Backend, DevtoolsAddressesAreLoadedInTheirHttpForm) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    ASSERT_TRUE(open(backend, "devtools://localhost/js_app.html?ws=a"));
    backend.load_address("devtools://localhost/js_app.html?ws=b");
    backend.load_address("http://127.0.0.1:8000/devtools://x");
    backend.show_page("<p>waiting</p>");
    // Everything from the first navigation to the log's end is compared, so no other entry may
    // follow the four navigations.
    const std::size_t first = first_entry(runtime.log, "navigate ");
    const std::vector<std::string> navigations(runtime.log.begin() + static_cast<std::ptrdiff_t>(first),
                                               runtime.log.end());
    EXPECT_EQ(navigations, (std::vector<std::string>{
                               "navigate http://devtools.localhost/js_app.html?ws=a",
                               "navigate http://devtools.localhost/js_app.html?ws=b",
                               "navigate http://127.0.0.1:8000/devtools://x",
                               "navigate to string <p>waiting</p>",
                           }));
}

TEST(WebView2Backend, FrontendRequestsAreAnsweredFromTheBundleAndNoOthers) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    ASSERT_TRUE(open(backend));
    ASSERT_TRUE(runtime.webview->on_request);

    // Answers are checked against the bundle's own bytes for js_app.html, and a missing file
    // against what reply_for_uri gives for it.
    const FrontendAsset* entry = FrontendBundle::lookup("js_app.html");
    ASSERT_NE(entry, nullptr);
    const AssetReply missing = reply_for_uri("devtools://localhost/no/such/file.js");
    struct Case {
        const wchar_t* uri;
        int status;  // 0: not answered
        std::span<const std::byte> body;
    };
    // Any host beginning with "devtools." is served, and so is the devtools scheme; https, a host
    // like "devtoolsx." and "devtools." inside the path are left unanswered. The bare root gets
    // js_app.html.
    const Case cases[] = {
        {L"http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc&experiments=true", 200, entry->content},
        {L"http://devtools.localhost/", 200, entry->content},
        {L"http://devtools.anything.example/js_app.html", 200, entry->content},
        {L"devtools://localhost/js_app.html", 200, entry->content},
        {L"http://devtools.localhost/no/such/file.js", 404, missing.body},
        {L"https://devtools.localhost/js_app.html", 0, {}},
        {L"http://devtoolsx.localhost/js_app.html", 0, {}},
        {L"http://localhost/devtools.localhost/js_app.html", 0, {}},
    };
    for (const Case& c : cases) {
        const std::string uri = wv2::narrow(c.uri);
        auto args = fakes::make_fake<fakes::FakeRequestArgs>();
        args->request = fakes::make_fake<fakes::FakeRequest>();
        args->request->uri = c.uri;
        // The handler reports S_OK whether or not it answers, so an unanswered request is told
        // apart only by the missing response.
        ASSERT_EQ(runtime.webview->on_request->Invoke(runtime.webview.get(), args.get()), S_OK) << uri;
        if (c.status == 0) {
            EXPECT_FALSE(args->response) << uri;
            continue;
        }
        ASSERT_TRUE(args->response) << uri;
        EXPECT_EQ(args->response->status, c.status) << uri;
        EXPECT_EQ(args->response->reason, c.status == 200 ? "OK" : "Not Found") << uri;
        // The root request is expected to carry js_app.html's content type as well, since it is
        // served that file.
        const std::string type(c.status == 200 ? content_type_for("js_app.html") : missing.content_type);
        EXPECT_EQ(args->response->headers, "Content-Type: " + type) << uri;
        ASSERT_TRUE(args->response->content) << uri;
        // The body is read back from the response stream and compared as text.
        EXPECT_TRUE(fakes::read_all(args->response->content.get()) == as_text(c.body)) << uri;
    }
}

// What the scheme's handler was given, request by request.
std::vector<std::string> handed_over;

// Each request is recorded as method and URI and still answered through reply_for_uri, and the
// reply is called once, by move.
void recording_handler(std::string_view, const SchemeRequest& request, SchemeReply reply) {
    handed_over.push_back(std::string(request.method) + " " + std::string(request.uri));
    std::move(reply)(reply_for_uri(request.uri));
}

// The backend is built step by step rather than through open, so that recording_handler can be the
// scheme handler; the record is cleared after the build so only the three requests below count.
TEST(WebView2Backend, TheHandlerGetsEveryRequestInTheNativeForm) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    backend.create_loop();
    ASSERT_TRUE(backend.create_window(WINDOW_TITLE));
    ASSERT_TRUE(backend.build_webview({ADDRESS, FRONTEND_SCHEME, &recording_handler}));
    handed_over.clear();
    for (const wchar_t* uri : {L"http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/a&x=http://devtools.y",
                               L"http://devtools.example.org/a/b.js", L"devtools://localhost/c.css"}) {
        auto args = fakes::make_fake<fakes::FakeRequestArgs>();
        args->request = fakes::make_fake<fakes::FakeRequest>();
        args->request->uri = uri;
        runtime.webview->on_request->Invoke(runtime.webview.get(), args.get());
    }
    EXPECT_EQ(handed_over, (std::vector<std::string>{
                               "GET devtools://localhost/js_app.html?ws=127.0.0.1:9229/a&x=http://devtools.y",
                               "GET devtools://example.org/a/b.js",
                               "GET devtools://localhost/c.css",
                           }));
}

// The new-window request is marked handled and no window is handed back, so the runtime opens
// none.
TEST(WebView2Backend, ANewWindowRequestIsHandledAndOpensNothing) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    ASSERT_TRUE(open(backend));
    ASSERT_TRUE(runtime.webview->on_new_window);
    auto args = fakes::make_fake<fakes::FakeNewWindowArgs>();
    EXPECT_EQ(runtime.webview->on_new_window->Invoke(runtime.webview.get(), args.get()), S_OK);
    EXPECT_TRUE(args->handled);
    EXPECT_FALSE(args->window_given);
}

// After the program's own load, the top level keeps to the frontend's pages: a dropped file's
// address and any other page are cancelled before they start.
TEST(WebView2Backend, TopLevelNavigationsOtherThanTheFrontendAndTheProgramsLoadsAreCancelled) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    ASSERT_TRUE(open(backend, "http://127.0.0.1:8000/front.html?ws=127.0.0.1:9229/abc"));
    ASSERT_TRUE(runtime.webview->on_navigation);
    // Each call hands the navigation handler one top-level URI and reports whether it cancelled
    // it.
    const auto navigate = [&](const wchar_t* uri) {
        auto args = fakes::make_fake<fakes::FakeNavigationArgs>();
        args->uri = uri;
        EXPECT_EQ(runtime.webview->on_navigation->Invoke(runtime.webview.get(), args.get()), S_OK);
        return args->cancelled == TRUE;
    };
    // The program's own load, however it is named when it starts.
    EXPECT_FALSE(navigate(L"http://127.0.0.1:8000/front.html?ws=127.0.0.1:9229/abc"));
    // A file address, as a dropped file would give, is refused even though it comes right after
    // the program's own load.
    EXPECT_TRUE(navigate(L"file:///C:/Users/ada/notes.txt"));
    EXPECT_TRUE(navigate(L"https://example.com/"));
    // The program's address keeps passing after its first start, not only once.
    EXPECT_FALSE(navigate(L"http://127.0.0.1:8000/front.html?ws=127.0.0.1:9229/abc"));
    // The frontend's page in its http form passes although the program never loaded it.
    EXPECT_FALSE(navigate(L"http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc"));
    // The program's next load goes whatever it is; then the rule holds for it.
    backend.load_address("http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/def");
    EXPECT_FALSE(navigate(L"http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/def"));
    // Once the program loads a new address, the earlier one is refused: only the latest load is
    // let through besides the frontend.
    EXPECT_TRUE(navigate(L"http://127.0.0.1:8000/front.html?ws=127.0.0.1:9229/abc"));
    backend.show_page("<p>own</p>");
    // After show_page, a data: HTML navigation passes as the program's own page.
    EXPECT_FALSE(navigate(L"data:text/html,own"));
    EXPECT_TRUE(navigate(L"file:///C:/Users/ada/notes.txt"));
}

TEST(WebView2Backend, ThePagesCloseRemovesTheWebViewAndLeavesTheWindowOpen) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    ASSERT_TRUE(open(backend));
    ASSERT_TRUE(runtime.webview->on_close);
    // The page closing itself is simulated by firing the runtime's close event directly.
    runtime.webview->on_close->Invoke(runtime.webview.get(), nullptr);
    EXPECT_TRUE(logged(runtime.log, "close web view"));
    EXPECT_FALSE(backend.has_webview());
    EXPECT_TRUE(IsWindow(backend.window()));
    EXPECT_TRUE(IsWindowVisible(backend.window()));
    // Nothing is left to load into, and nothing fails.
    const std::size_t before = runtime.log.size();
    backend.load_address(ADDRESS);
    backend.show_page("<p>gone</p>");
    SendMessageW(backend.window(), WM_SIZE, SIZE_RESTORED, 0);
    EXPECT_EQ(runtime.log.size(), before);
}

TEST(WebView2Backend, ResizingAndFocusFollowTheWindow) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    ASSERT_TRUE(open(backend));
    // The outer window is made larger, so the client area it leaves must exceed the original 800
    // pixels.
    SetWindowPos(backend.window(), nullptr, 0, 0, 1100, 700, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{};
    GetClientRect(backend.window(), &client);
    EXPECT_EQ(runtime.controller->bounds.right, client.right);
    EXPECT_EQ(runtime.controller->bounds.bottom, client.bottom);
    EXPECT_GT(client.right, 800);

    const RECT before = runtime.controller->bounds;
    // A minimize does not shrink the web view's bounds.
    SendMessageW(backend.window(), WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_EQ(runtime.controller->bounds.right, before.right);

    // Focus given to the window is passed on to the web view exactly once.
    const auto focus = std::count(runtime.log.begin(), runtime.log.end(), "focus");
    SendMessageW(backend.window(), WM_SETFOCUS, 0, 0);
    EXPECT_EQ(std::count(runtime.log.begin(), runtime.log.end(), "focus"), focus + 1);
}

TEST(WebView2Backend, EveryWayOfClosingTheWindowEndsTheLoopWithZero) {
    struct Case {
        const char* name;
        // Each case closes one way, given the window and the runtime whose fakes it may fire.
        void (*close)(HWND window, fakes::Runtime& runtime);
    };
    const Case cases[] = {
        {"close message", [](HWND window, fakes::Runtime&) { PostMessageW(window, WM_CLOSE, 0, 0); }},
        {"close button and system menu",
         [](HWND window, fakes::Runtime&) { PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"Alt+F4 in the web view",
         [](HWND, fakes::Runtime& runtime) {
             auto args = fakes::make_fake<fakes::FakeKeyArgs>();
             args->kind = COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
             args->key = VK_F4;
             // Alt+F4 reaches the controller as a system key-down of VK_F4; it must be marked
             // handled so the web view does not act on it too.
             runtime.controller->on_key->Invoke(runtime.controller.get(), args.get());
             EXPECT_TRUE(args->handled);
         }},
    };
    for (const Case& c : cases) {
        // Each case gets its own runtime and backend, so no close leaks into the next case.
        fakes::Runtime runtime;
        WebView2Backend backend(&fakes::fake_environment_source);
        ASSERT_TRUE(open(backend)) << c.name;
        c.close(backend.window(), runtime);
        EXPECT_EQ(backend.run_until_exit(&handle_window_event), 0) << c.name;
        // The loop's end ends the process; the window is not destroyed first.
        EXPECT_TRUE(IsWindow(backend.window())) << c.name;
    }
}

// The close is posted before the web view is built; the build must succeed without consuming it,
// and the loop then ends with zero.
TEST(WebView2Backend, ACloseWhileTheWebViewIsBuiltIsKeptForTheLoop) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    backend.create_loop();
    ASSERT_TRUE(backend.create_window(WINDOW_TITLE));
    PostMessageW(backend.window(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(backend.build_webview({ADDRESS, FRONTEND_SCHEME, &serve_asset}));
    EXPECT_EQ(backend.run_until_exit(&handle_window_event), 0);
}

TEST(WebView2Backend, OtherKeysInTheWebViewAreLeftToIt) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    ASSERT_TRUE(open(backend));
    // Only the system key-down of F4 counts as Alt+F4: plain F4, another system key and F4's
    // key-up must be left unhandled.
    const std::pair<COREWEBVIEW2_KEY_EVENT_KIND, UINT> keys[] = {
        {COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, VK_F4},          // F4 without Alt
        {COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, VK_F10},  // another system key
        {COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP, VK_F4},
    };
    for (const auto& [kind, key] : keys) {
        auto args = fakes::make_fake<fakes::FakeKeyArgs>();
        args->kind = kind;
        args->key = key;
        runtime.controller->on_key->Invoke(runtime.controller.get(), args.get());
        EXPECT_FALSE(args->handled) << kind << " " << key;
        MSG message;
        // No WM_CLOSE may be queued for the window after any of these keys.
        EXPECT_FALSE(PeekMessageW(&message, backend.window(), WM_CLOSE, WM_CLOSE, PM_REMOVE)) << kind << " " << key;
    }
}

TEST(WebView2Backend, WorkPostedFromAnyThreadRunsOnTheLoopsThread) {
    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    std::vector<std::string> order;
    backend.create_loop();
    // Work posted after the loop exists but before the window does still runs, and runs first.
    backend.post_to_loop([&] { order.push_back("posted before the window"); });
    ASSERT_TRUE(backend.create_window(WINDOW_TITLE));
    ASSERT_TRUE(backend.build_webview({ADDRESS, FRONTEND_SCHEME, &serve_asset}));

    // run_until_exit runs on this thread, so its id is the loop's thread.
    const DWORD loop_thread = GetCurrentThreadId();
    DWORD ran_on = 0;
    // The other thread posts work that, once it runs on the loop, closes the window and so ends
    // run_until_exit.
    std::thread other([&] {
        backend.post_to_loop([&] {
            ran_on = GetCurrentThreadId();
            order.push_back("posted from another thread");
            PostMessageW(backend.window(), WM_CLOSE, 0, 0);
        });
    });
    // Joining before the loop runs guarantees the post has been made when the loop starts.
    other.join();
    EXPECT_EQ(backend.run_until_exit(&handle_window_event), 0);
    EXPECT_EQ(ran_on, loop_thread);
    EXPECT_EQ(order, (std::vector<std::string>{"posted before the window", "posted from another thread"}));
}

// Every way a creation can end short of a web view gives the one report, and the window goes.
TEST(WebView2Backend, EveryFailedCreationGivesTheReportAndReleasesTheWindow) {
    // The error for a missing runtime file gives the expected cause for every HRESULT failure
    // below.
    const ErrorChain runtime_missing = wv2::hresult_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    struct Case {
        Ending environment;
        Ending controller;
        std::string cause;
    };
    // Environment and controller each fail at once, fail later, lose their window or meet a quit
    // message, while the other completes.
    const Case cases[] = {
        {Ending::fails_at_once, Ending::completes, runtime_missing.messages().front()},
        {Ending::fails_later, Ending::completes, runtime_missing.messages().front()},
        {Ending::completes, Ending::fails_at_once, runtime_missing.messages().front()},
        {Ending::completes, Ending::fails_later, runtime_missing.messages().front()},
        {Ending::window_destroyed, Ending::completes, "the window was closed before the web view was ready"},
        {Ending::completes, Ending::window_destroyed, "the window was closed before the web view was ready"},
        {Ending::quit_message, Ending::completes, "the message loop was asked to quit before the web view was ready"},
        {Ending::completes, Ending::quit_message, "the message loop was asked to quit before the web view was ready"},
    };
    for (const Case& c : cases) {
        // The case is named by the two endings' numeric values.
        const std::string name = std::to_string(static_cast<int>(c.environment)) + "/" +
                                 std::to_string(static_cast<int>(c.controller));
        fakes::Runtime runtime;
        runtime.environment_ending = c.environment;
        runtime.controller_ending = c.controller;
        WebView2Backend backend(&fakes::fake_environment_source);
        // Every case gives the two-message chain: the general web view failure, then the cause.
        const ErrorChain chain = open_inspector_window(backend, {.frontend_url = ADDRESS});
        EXPECT_EQ(chain.messages(), (std::vector<std::string>{WEBVIEW_FAILURE, c.cause})) << name;
        // No window of the inspector's class may remain, so the failed creation destroyed it.
        EXPECT_EQ(FindWindowW(L"brimly_inspector_window", nullptr), nullptr) << name;
        // Nothing is navigated when creation fails.
        EXPECT_EQ(first_entry(runtime.log, "navigate "), runtime.log.size()) << name;
    }
}

TEST(WebView2Backend, AnAddressTheWebViewRefusesFailsTheBuild) {
    fakes::Runtime runtime;
    // The fake web view's navigate call returns E_INVALIDARG.
    runtime.webview->navigate_result = E_INVALIDARG;
    WebView2Backend backend(&fakes::fake_environment_source);
    const ErrorChain chain = open_inspector_window(backend, {.frontend_url = "not an address"});
    // The chain runs from the general failure through the refused address, in quotes, to the
    // HRESULT's own message.
    EXPECT_EQ(chain.messages(), (std::vector<std::string>{WEBVIEW_FAILURE,
                                                          "the web view cannot load the address \"not an address\"",
                                                          wv2::hresult_error(E_INVALIDARG).messages().front()}));
    EXPECT_EQ(FindWindowW(L"brimly_inspector_window", nullptr), nullptr);
}

}  // namespace
}  // namespace brimly

// The open sequence over a recording backend, without a display, and the scheme's handler.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "frontend/frontend_names.hpp"
#include "window/inspector_window.hpp"
#include "window/program_page.hpp"
#include "window/window_backend.hpp"

namespace brimly {
namespace {

// Records the calls it gets; fails where it is told to. Its loop gives control back by throwing.
struct LoopRan {
    // Thrown by run_loop with the handler it was given, so the test regains control and can
    // inspect or drive that handler.
    EventHandler handler;
};

// Each lifecycle call appends its name to calls, so tests compare the exact order. build_webview
// also keeps the config's address, scheme, handler, scripts and observer.
class RecordingBackend final : public WindowBackend {
public:
    std::vector<std::string> calls;
    std::string title;
    std::string address;
    std::string scheme;
    std::string page;
    std::vector<std::string> scripts;
    std::vector<std::string> ran;
    std::vector<std::string> copied;
    PageObserver* observer = nullptr;
    SchemeHandler scheme_handler = nullptr;
    // Set before opening to make create_window or build_webview fail after recording its call,
    // which shows what the sequence releases afterwards.
    bool fail_window = false;
    bool fail_webview = false;

    void create_loop() override { calls.push_back("create_loop"); }
    Result<void> create_window(std::string_view window_title) override {
        calls.push_back("create_window");
        title = window_title;
        if (fail_window) return fail(ErrorChain::from_message("cannot open display \":9\" (DISPLAY)"));
        return {};
    }
    Result<void> build_webview(const WebViewConfig& config) override {
        calls.push_back("build_webview");
        address = config.address;
        scheme = config.scheme;
        scheme_handler = config.scheme_handler;
        scripts = config.frontend_scripts;
        observer = config.observer;
        // wrap puts "runtime failed" above "no runtime". The expected messages list outer causes
        // first and end with this innermost one.
        if (fail_webview) return fail(ErrorChain::from_message("no runtime").wrap("runtime failed"));
        return {};
    }
    void load_address(std::string_view) override { calls.push_back("load_address"); }
    void show_page(std::string_view html) override {
        calls.push_back("show_page");
        page = html;
    }
    // Scripts and copies go to their own lists, not to calls, so they leave the call-order
    // expectations untouched.
    void run_script(std::string_view script) override { ran.emplace_back(script); }
    void put_on_clipboard(std::string_view text) override { copied.emplace_back(text); }
    [[nodiscard]] std::string page_transport() const override { return "TRANSPORT"; }
    std::move_only_function<void()> prepare_page_message(std::string, std::shared_ptr<void>) override {
        return [] {};
    }
    // Posted work is recorded but never run.
    void post_to_loop(std::move_only_function<void()>) override { calls.push_back("post_to_loop"); }
    void release_window() override { calls.push_back("release_window"); }
    void release_loop() override { calls.push_back("release_loop"); }
    // Throwing stands in for a loop that never returns; open_inspector_window is left by this
    // exception whenever it reaches the loop.
    [[noreturn]] void run_loop(EventHandler handler) override {
        calls.push_back("run_loop");
        throw LoopRan{handler};
    }
};

// The platform's words for a web view that could not be built: only Windows has a runtime to name.
#ifdef _WIN32
constexpr char WEBVIEW_FAILURE[] = "failed to create webview (is the WebView2 runtime installed?)";
#else
constexpr char WEBVIEW_FAILURE[] = "failed to create webview";
#endif

const std::string URL = "http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc&experiments=true&v8only=true";

TEST(OpenInspectorWindow, BuildsInOrderAndRunsTheLoopWithTheHandler) {
    RecordingBackend backend;
    try {
        (void)open_inspector_window(backend, {.frontend_url = URL});
        FAIL() << "returned although the window opened";
    } catch (const LoopRan& ran) {
        EXPECT_EQ(ran.handler, &handle_window_event);
    }
    // No load_address and no show_page here: a plan with only a frontend URL passes the address
    // through the web view's config.
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"create_loop", "create_window", "build_webview", "run_loop"}));
    EXPECT_EQ(backend.title, WINDOW_TITLE);
    // The title's length is checked as well as its text, at 27 bytes.
    EXPECT_EQ(backend.title.size(), 27u);
    EXPECT_EQ(backend.address, URL);  // the backend maps the address form, not the sequence
    EXPECT_EQ(backend.scheme, "devtools");
    EXPECT_EQ(backend.scheme_handler, &serve_asset);
}

// The plan's close hook runs once, on the close request, and its value is the exit status.
TEST(OpenInspectorWindow, TheCloseHookGivesTheExitStatusOnce) {
    RecordingBackend backend;
    int calls = 0;
    WindowPlan plan{.frontend_url = URL};
    // Each call returns 40 plus the number of calls so far, so 41 means the hook ran exactly once;
    // a second run would give 42.
    plan.on_close = [&calls] { return 40 + ++calls; };
    try {
        (void)open_inspector_window(backend, std::move(plan));
        FAIL() << "returned although the window opened";
    } catch (const LoopRan& ran) {
        LoopControl control;
        ran.handler(WindowEvent::other, control);
        EXPECT_FALSE(control.exit_requested());
        // The second close request and the end of the loop must neither call the hook again nor
        // change the status it gave.
        ran.handler(WindowEvent::close_requested, control);
        ran.handler(WindowEvent::close_requested, control);
        ran.handler(WindowEvent::end_of_loop, control);
        EXPECT_EQ(control.exit_code(), 41);
        EXPECT_EQ(calls, 1);
    }
}

// Each failure is reported under a wrapping message, and only what was created is released, latest
// first. A window failure releases just the loop; a web view failure releases the window and then
// the loop.
TEST(OpenInspectorWindow, FailuresAreWrappedAndReleaseWhatWasCreated) {
    RecordingBackend no_window;
    no_window.fail_window = true;
    EXPECT_EQ(open_inspector_window(no_window, {.frontend_url = URL}).messages(),
              (std::vector<std::string>{"failed to create inspector window", "cannot open display \":9\" (DISPLAY)"}));
    EXPECT_EQ(no_window.calls, (std::vector<std::string>{"create_loop", "create_window", "release_loop"}));

    RecordingBackend no_webview;
    no_webview.fail_webview = true;
    EXPECT_EQ(open_inspector_window(no_webview, {.frontend_url = URL}).messages(),
              (std::vector<std::string>{WEBVIEW_FAILURE, "runtime failed", "no runtime"}));
    EXPECT_EQ(no_webview.calls, (std::vector<std::string>{"create_loop", "create_window", "build_webview",
                                                          "release_window", "release_loop"}));
}

// The plan's work, recorded in the backend's own call list.
WindowPlan plan_with(RecordingBackend& backend, std::string frontend_url, std::string waiting_for,
                     bool started_fails) {
    // The started hook records itself in the backend's calls, so its place among the backend's
    // steps shows. It also ends the frontend connection, which reaches the backend as a script in
    // ran, and started_fails makes it return an error.
    WindowPlan plan{std::move(frontend_url), std::move(waiting_for), {}};
    plan.started = [started_fails, &backend](InspectorWindow& window) -> Result<void> {
        backend.calls.push_back("started");
        window.end_frontend_connection();
        if (started_fails) return fail(ErrorChain::from_message("no thread"));
        return {};
    };
    return plan;
}

TEST(OpenInspectorWindow, APlanShowsItsPageOrItsAddressFirstAndStartsItsWorkJustBeforeTheLoop) {
    RecordingBackend waiting;
    // With an empty frontend URL and an address to wait for, the web view gets BLANK_ADDRESS and
    // the waiting page is shown before started runs.
    EXPECT_THROW((void)open_inspector_window(waiting, plan_with(waiting, "", "127.0.0.1:9229", false)), LoopRan);
    EXPECT_EQ(waiting.calls, (std::vector<std::string>{"create_loop", "create_window", "build_webview", "show_page",
                                                       "started", "run_loop"}));
    EXPECT_EQ(waiting.address, BLANK_ADDRESS);
    EXPECT_EQ(waiting.page, waiting_page_html("127.0.0.1:9229"));
    // The handle's end of the connection is the frontend page script's function, by name.
    EXPECT_EQ(waiting.ran, (std::vector<std::string>{"window.__brimlyEndFrontendConnection?.();"}));

    RecordingBackend attached;
    // With a frontend URL, the address goes through the config and no page is shown.
    EXPECT_THROW((void)open_inspector_window(attached, plan_with(attached, URL, "", false)), LoopRan);
    EXPECT_EQ(attached.calls,
              (std::vector<std::string>{"create_loop", "create_window", "build_webview", "started", "run_loop"}));
    EXPECT_EQ(attached.address, URL);

    // An empty frontend address with no page is loaded as it is, as without a plan.
    RecordingBackend empty;
    // With neither a URL nor a waiting address, the empty string goes through unchanged instead of
    // BLANK_ADDRESS.
    EXPECT_THROW((void)open_inspector_window(empty, plan_with(empty, "", "", false)), LoopRan);
    EXPECT_EQ(empty.address, "");
}

TEST(OpenInspectorWindow, WorkThatCannotStartReleasesTheWindowAndIsReported) {
    RecordingBackend backend;
    // A failing started hook comes after the web view exists, so both window and loop are
    // released. Its error is wrapped in the same outer message as a window failure.
    EXPECT_EQ(open_inspector_window(backend, plan_with(backend, URL, "", true)).messages(),
              (std::vector<std::string>{"failed to create inspector window", "no thread"}));
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"create_loop", "create_window", "build_webview", "started",
                                                       "release_window", "release_loop"}));
}

TEST(ServeAsset, RepliesOnceWithTheRespondersReply) {
    // Two kinds of address, a plain asset and the page with a query, are each checked against
    // reply_for_uri for the same URI.
    for (const char* uri : {"devtools://localhost/favicon.ico", "devtools://localhost/js_app.html?ws=x"}) {
        int replies = 0;
        AssetReply got{};
        // The id "1" and the method "POST" play no part in the expectation, which comes from
        // reply_for_uri on the URI alone.
        serve_asset("1", SchemeRequest{"POST", uri}, [&](const AssetReply& reply) {
            ++replies;
            got = reply;
        });
        const AssetReply expected = reply_for_uri(uri);
        EXPECT_EQ(replies, 1) << uri;
        EXPECT_EQ(got.status, expected.status) << uri;
        EXPECT_EQ(got.content_type, expected.content_type) << uri;
        // Borrowed, not copied: the very bytes of the responder's reply.
        EXPECT_EQ(got.body.data(), expected.body.data()) << uri;
        EXPECT_EQ(got.body.size(), expected.body.size()) << uri;
    }
}

}  // namespace
}  // namespace brimly

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error_chain.hpp"
#include "window/window_backend.hpp"

// The one way into the window: what it shows first, the open sequence over the platform's
// backend, and the narrow handle the rest of the program drives it through.
namespace brimly {

inline constexpr char WINDOW_TITLE[] = "brimly \xE2\x80\x94 script inspector";
// Where a web view starts that shows a page of the program's own first.
inline constexpr char BLANK_ADDRESS[] = "about:blank";

// The running window as the rest of the program sees it. The show and end calls belong to the
// loop's thread; post() may be called from any thread.
class FrontendPage;

class InspectorWindow {
public:
    InspectorWindow(WindowBackend& backend, FrontendPage& page) : backend_(backend), page_(page) {}

    // A frontend address (the form discovery composes) in place of what is shown, without the
    // notice shown over it; the window is not raised or activated.
    void show_frontend(std::string_view frontend_url);
    // The page that says nothing answers at the inspector address yet.
    void show_waiting_page(std::string_view inspector_address);
    // Ends the shown frontend's connection to its target (its WebSockets), so that a process
    // waiting for its debuggers to go can exit; the frontend stays on screen with its own notice.
    void end_frontend_connection();
    // A short notice over the frontend (empty text: none), kept until the next one, across the
    // page's loads; the frontend keeps what it shows.
    void show_notice(std::string_view text);
    // Runs `work` on the loop's thread, soon.
    void post(std::move_only_function<void()> work);

private:
    WindowBackend& backend_;
    FrontendPage& page_;
};

// What the window shows first, and what starts once its web view exists.
struct WindowPlan {
    // The frontend address to load; when empty, the window shows the waiting page for
    // `waiting_for` instead.
    std::string frontend_url;
    std::string waiting_for{};
    // The page itself ends its connection to a target once the target's script has finished (the
    // default context destroyed), so that a finished script can exit: for a page that talks to
    // the target straight, under --follow.
    bool page_lets_go_finished = false;
    // Runs on the loop's thread after the web view is built, before the loop, with the window;
    // a failure ends the open sequence like a failed web view does.
    std::move_only_function<Result<void>(InspectorWindow&)> started{};
    // Runs on the loop's thread when the window is asked to close, before the loop ends: what it
    // returns is the process's exit status (0 without it).
    std::move_only_function<int()> on_close{};
};

// Opens the window of `plan` on the platform's backend and runs its loop on the calling (main)
// thread. Returns only on failure; once the window runs, closing it ends the process with status 0
// or what the plan's on_close gives.
ErrorChain open_inspector_window(WindowPlan plan);

// The same sequence over a given backend.
ErrorChain open_inspector_window(WindowBackend& backend, WindowPlan plan);

// The handler registered for the frontend scheme: the asset responder's reply, at once.
void serve_asset(std::string_view webview_id, const SchemeRequest& request, SchemeReply reply);

}  // namespace brimly

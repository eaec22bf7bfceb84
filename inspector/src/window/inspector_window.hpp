#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error_chain.hpp"
#include "window/window_backend.hpp"

// The one way into the window: what it shows first, and the open sequence over the platform's
// backend.
namespace brimly {

inline constexpr char WINDOW_TITLE[] = "brimly \xE2\x80\x94 script inspector";
// Where a web view starts that shows a page of the program's own first.
inline constexpr char BLANK_ADDRESS[] = "about:blank";

// What the window shows first, and what starts once its web view exists.
struct WindowPlan {
    // The frontend address to load; when empty, the web view starts blank and shows `page_html`.
    std::string frontend_url;
    std::string page_html{};
    // Runs on the loop's thread after the web view is built, before the loop, with the backend
    // that runs the window; a failure ends the open sequence like a failed web view does.
    std::move_only_function<Result<void>(WindowBackend&)> started{};
};

// Opens the window of `plan` on the platform's backend and runs its loop on the calling (main)
// thread. Returns only on failure; once the window runs, closing it ends the process with status 0.
ErrorChain open_inspector_window(WindowPlan plan);

// The same sequence over a given backend.
ErrorChain open_inspector_window(WindowBackend& backend, WindowPlan plan);

// The handler registered for the frontend scheme: the asset responder's reply, at once.
void serve_asset(std::string_view webview_id, const SchemeRequest& request, SchemeReply reply);

}  // namespace brimly

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error_chain.hpp"
#include "frontend/asset_responder.hpp"
#include "window/window_events.hpp"

// The seam between the window's own decisions (inspector_window.cpp) and one windowing plus web
// view platform: what a backend implements. A platform is one file that defines
// make_window_backend() and WEBVIEW_FAILURE_MESSAGE; callers go through inspector_window.hpp.
namespace brimly {

// One request under the custom scheme, as the web view made it. The address is in the native
// form ("devtools://localhost/js_app.html?ws=..."); only the path and query are read.
struct SchemeRequest {
    std::string_view method;
    std::string_view uri;
};

// Called exactly once with the response; the status, the one Content-Type header and the body
// go to the web view as they are, the body borrowed.
using SchemeReply = std::move_only_function<void(const AssetReply&) &&>;

using SchemeHandler = void (*)(std::string_view webview_id, const SchemeRequest& request, SchemeReply reply);

using EventHandler = void (*)(WindowEvent event, LoopControl& control) noexcept;

struct WebViewConfig {
    std::string address;
    std::string_view scheme;
    SchemeHandler scheme_handler;
};

class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    // A loop bound to the calling (main) thread, not yet running.
    virtual void create_loop() = 0;
    // A shown, focused top-level window with this title and nothing else set.
    virtual Result<void> create_window(std::string_view title) = 0;
    // The web view as the window's whole content, loading config.address.
    virtual Result<void> build_webview(const WebViewConfig& config) = 0;
    // Another address into the existing web view, in place: the window is not shown again, raised
    // or activated. The address is in the form discovery composes, mapped as build_webview maps it.
    virtual void load_address(std::string_view address) = 0;
    // A page of the program's own (a whole HTML document, see program_page.hpp) in the existing web
    // view, in place of whatever it shows. It is not a frontend address: a reload never returns to it.
    virtual void show_page(std::string_view html) = 0;
    // Ends the shown frontend's connection to its target (its WebSockets), so that a process
    // waiting for its debuggers to go can exit; the frontend stays on screen with its own notice.
    // Nothing when a page of the program's own is shown.
    virtual void end_frontend_connection() = 0;
    // Runs `work` on the loop's thread, soon; callable from any thread once the loop exists.
    virtual void post_to_loop(std::move_only_function<void()> work) = 0;
    // Failure path only.
    virtual void release_window() = 0;
    virtual void release_loop() = 0;
    // The handler sees every event; once it has asked for exit the loop delivers the end-of-loop
    // event and the process ends with the exit code.
    [[noreturn]] virtual void run_loop(EventHandler handler) = 0;
};

// The platform's backend, or why it cannot be had (its libraries could not be loaded).
Result<std::unique_ptr<WindowBackend>> make_window_backend();

// What a failed build_webview is reported as: the platform's words, naming what the user may lack.
extern const char WEBVIEW_FAILURE_MESSAGE[];

}  // namespace brimly

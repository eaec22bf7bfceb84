#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_chain.hpp"
#include "frontend/asset_responder.hpp"
#include "window/window_events.hpp"

// The seam between the window's own decisions (inspector_window.cpp, frontend_page.cpp) and one
// windowing plus web view platform: the primitives a backend implements. A platform is a folder
// that defines make_window_backend() and WEBVIEW_FAILURE_MESSAGE; callers go through
// inspector_window.hpp.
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

// What the view's pages tell the window's own code; called on the loop's thread.
class PageObserver {
public:
    virtual ~PageObserver() = default;
    // The backend loads a frontend address (as given to it), or a page of the program's own.
    virtual void page_loading(std::optional<std::string_view> frontend_address) = 0;
    // The main frame committed a new document.
    virtual void document_committed() = 0;
    // A message from the frontend page's channel (page_transport), with the address of the
    // document the view shows now.
    virtual void page_message(std::string_view shown_address, std::string_view message) = 0;
};

struct WebViewConfig {
    std::string address;
    std::string_view scheme;
    SchemeHandler scheme_handler;
    // Added to the frontend's own top frame at document start, in this order, before the backend's
    // own quirk scripts.
    std::vector<std::string> frontend_scripts{};
    PageObserver* observer = nullptr;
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
    // Runs a script in the shown page's own world; nothing when a page of the program's own is
    // shown or the page has closed its view.
    virtual void run_script(std::string_view script) = 0;
    // Puts `text` (UTF-8) on the desktop's clipboard, as one of the frontend's copies asks.
    virtual void put_on_clipboard(std::string_view text) = 0;
    // A script expression for the frontend page's channel to the program, known before the view
    // is built: an object with send(text), which reaches PageObserver::page_message, and
    // listen(onText), which receives what prepare_page_message posts.
    [[nodiscard]] virtual std::string page_transport() const = 0;
    // Readies `message` for the page on any thread (copies, conversions); the work it returns,
    // run on the loop's thread, posts it to the channel of the document shown then. `held` is
    // kept until the page has taken the message (or it is dropped): what it holds counts until then.
    virtual std::move_only_function<void()> prepare_page_message(std::string message,
                                                                 std::shared_ptr<void> held) = 0;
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

/*
 * Opens the inspector window over a WindowBackend in a fixed order: the loop, the window, then the
 * web view with the frontend page's scripts and observer, then the plan's started callback, and
 * finally the loop, which never returns. A failure at any step releases what was already made,
 * window before loop, and returns a wrapped ErrorChain. InspectorWindow is a thin handle that
 * forwards its calls to the backend and the FrontendPage. The plan's close hook sits in a
 * file-level variable because the loop takes a plain handler function.
 */
#include "window/inspector_window.hpp"

#include <memory>
#include <string>
#include <utility>

#include "common/text.hpp"
#include "common/timing.hpp"
#include "frontend/frontend_names.hpp"
#include "window/page/frontend_page.hpp"
#include "window/program_page.hpp"

namespace brimly {

namespace {

// Called by the program; frontend_connection.js defines it, and every other page lacks it.
constexpr char END_CONNECTION_CALL[] = "window.__brimlyEndFrontendConnection?.();";

// The plan's close hook, for the loop's handler, which is a plain function. Run once.
std::move_only_function<int()> close_hook;

// The hook is moved out and the variable cleared before the call, so only the first close request
// runs it. Its result becomes the exit status, and the event still reaches handle_window_event for
// the default handling.
void handle_event(WindowEvent event, LoopControl& control) noexcept {
    if (event == WindowEvent::close_requested && close_hook) {
        auto hook = std::move(close_hook);
        close_hook = nullptr;
        control.set_exit(hook());
    }
    handle_window_event(event, control);
}

}  // namespace

// Clears the notice first: FrontendPage shows a kept non-empty notice again on each committed
// document, so it would otherwise come back over the new frontend.
void InspectorWindow::show_frontend(std::string_view frontend_url) {
    page_.show_notice("");
    backend_.load_address(frontend_url);
}

void InspectorWindow::show_waiting_page(std::string_view inspector_address) {
    backend_.show_page(waiting_page_html(inspector_address));
}

void InspectorWindow::end_frontend_connection() { backend_.run_script(END_CONNECTION_CALL); }

void InspectorWindow::show_notice(std::string_view text) { page_.show_notice(text); }

void InspectorWindow::post(std::move_only_function<void()> work) { backend_.post_to_loop(std::move(work)); }

// Answers at once, before returning. With timing on, a 404 with an empty body logs as "request 404
// 0 " followed by the escaped address.
void serve_asset(std::string_view, const SchemeRequest& request, SchemeReply reply) {
    const AssetReply answer = reply_for_uri(request.uri);
    if (timing::enabled()) {
        // The address without its query, which holds the inspector's target.
        const std::string_view uri = request.uri.substr(0, request.uri.find_first_of("?#"));
        timing::mark("request " + std::to_string(answer.status) + " " + std::to_string(answer.body.size()) + " " +
                     escape_controls(uri, false));
    }
    std::move(reply)(answer);
}

ErrorChain open_inspector_window(WindowBackend& backend, WindowPlan plan) {
    // Each failure below releases in reverse order of creation: the window first if it exists,
    // then the loop.
    backend.create_loop();

    if (auto window = backend.create_window(WINDOW_TITLE); !window) {
        backend.release_loop();
        return std::move(window.error()).wrap("failed to create inspector window");
    }
    timing::mark("window shown");

    // Lives as long as the web view; on the success path, as long as the process.
    auto page = std::make_unique<FrontendPage>(backend, FRONTEND_SCHEME);
    // The waiting page comes first only when there is no frontend address but an inspector address
    // to wait for. The view then starts at about:blank, and the waiting page is put in once the
    // view exists.
    const bool page_first = plan.frontend_url.empty() && !plan.waiting_for.empty();
    WebViewConfig config{page_first ? std::string(BLANK_ADDRESS) : plan.frontend_url, FRONTEND_SCHEME, &serve_asset,
                         page->scripts(plan.page_lets_go_finished), page.get()};
    if (auto webview = backend.build_webview(config); !webview) {
        backend.release_window();
        backend.release_loop();
        return std::move(webview.error()).wrap(WEBVIEW_FAILURE_MESSAGE);
    }
    timing::mark("webview loading");

    // This frame never unwinds on success, since run_loop ends the process, so the window handle
    // and the page outlive everything the loop runs.
    InspectorWindow window(backend, *page);
    if (page_first) window.show_waiting_page(plan.waiting_for);

    if (plan.started) {
        if (auto started = plan.started(window); !started) {
            backend.release_window();
            backend.release_loop();
            return std::move(started.error()).wrap("failed to create inspector window");
        }
    }

    close_hook = std::move(plan.on_close);
    // Without a hook the default handler goes in directly, so there is no extra step on close.
    backend.run_loop(close_hook ? &handle_event : &handle_window_event);
    std::unreachable();  // run_loop ends the process
}

ErrorChain open_inspector_window(WindowPlan plan) {
    auto backend = make_window_backend();
    if (!backend) return std::move(backend.error()).wrap("failed to create inspector window");
    timing::mark("module loaded");
    return open_inspector_window(**backend, std::move(plan));
}

}  // namespace brimly

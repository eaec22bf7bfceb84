#include "window/inspector_window.hpp"

#include <string>
#include <utility>

#include "common/text.hpp"
#include "common/timing.hpp"
#include "frontend/frontend_names.hpp"

namespace brimly {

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
    backend.create_loop();

    if (auto window = backend.create_window(WINDOW_TITLE); !window) {
        backend.release_loop();
        return std::move(window.error()).wrap("failed to create inspector window");
    }
    timing::mark("window shown");

    const bool page_first = plan.frontend_url.empty() && !plan.page_html.empty();
    const WebViewConfig config{page_first ? std::string(BLANK_ADDRESS) : plan.frontend_url, FRONTEND_SCHEME,
                               &serve_asset};
    if (auto webview = backend.build_webview(config); !webview) {
        backend.release_window();
        backend.release_loop();
        return std::move(webview.error()).wrap(WEBVIEW_FAILURE_MESSAGE);
    }
    timing::mark("webview loading");

    if (page_first) backend.show_page(plan.page_html);

    if (plan.started) {
        if (auto started = plan.started(backend); !started) {
            backend.release_window();
            backend.release_loop();
            return std::move(started.error()).wrap("failed to create inspector window");
        }
    }

    backend.run_loop(&handle_window_event);
    std::unreachable();  // run_loop ends the process
}

ErrorChain open_inspector_window(WindowPlan plan) {
    auto backend = make_window_backend();
    if (!backend) return std::move(backend.error()).wrap("failed to create inspector window");
    timing::mark("module loaded");
    return open_inspector_window(**backend, std::move(plan));
}

}  // namespace brimly

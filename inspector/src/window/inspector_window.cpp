#include "window/inspector_window.hpp"

#include <utility>

#include "window/window_backend.hpp"

namespace brimly {

void serve_asset(std::string_view, const SchemeRequest& request, SchemeReply reply) {
    std::move(reply)(reply_for_uri(request.uri));
}

ErrorChain open_inspector_window(WindowBackend& backend, const std::string& frontend_url) {
    return open_inspector_window(backend, WindowPlan{frontend_url, {}, {}});
}

ErrorChain open_inspector_window(WindowBackend& backend, WindowPlan plan) {
    backend.create_loop();

    if (auto window = backend.create_window(WINDOW_TITLE); !window) {
        backend.release_loop();
        return std::move(window.error()).wrap("failed to create inspector window");
    }

    const bool page_first = plan.frontend_url.empty() && !plan.page_html.empty();
    const WebViewConfig config{page_first ? std::string(BLANK_ADDRESS) : plan.frontend_url, FRONTEND_SCHEME,
                               &serve_asset};
    if (auto webview = backend.build_webview(config); !webview) {
        backend.release_window();
        backend.release_loop();
        return std::move(webview.error()).wrap("failed to create webview (is the WebView2 runtime installed?)");
    }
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

ErrorChain open_inspector_window(const std::string& frontend_url) {
    auto backend = make_window_backend();
    if (!backend) return std::move(backend.error()).wrap("failed to create inspector window");
    return open_inspector_window(**backend, frontend_url);
}

}  // namespace brimly

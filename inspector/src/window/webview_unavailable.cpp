// The window backend of the Windows build. Its web view would be hosted by WebView2, whose SDK
// this build does not have, so building the web view fails as a missing runtime does and points
// at --print-url. A WebView2 backend replaces this file.
#include <cstdlib>

#include "window/window_backend.hpp"

namespace brimly {

namespace {

class UnavailableBackend final : public WindowBackend {
public:
    void create_loop() override {}
    // No window is opened: there would be nothing to show in it.
    Result<void> create_window(std::string_view) override { return {}; }
    Result<void> build_webview(const WebViewConfig&) override {
        return fail("this build has no web view backend; run with --print-url");
    }
    void load_address(std::string_view) override {}
    void show_page(std::string_view) override {}
    void post_to_loop(std::move_only_function<void()>) override {}
    void release_window() override {}
    void release_loop() override {}
    [[noreturn]] void run_loop(EventHandler) override { std::exit(0); }
};

}  // namespace

Result<std::unique_ptr<WindowBackend>> make_window_backend() {
    return std::unique_ptr<WindowBackend>(std::make_unique<UnavailableBackend>());
}

}  // namespace brimly

#pragma once

// The window backend of the Windows build: a Win32 window hosting a WebView2 web view. Declared
// here, not only in its file, so that tests can drive it with an environment of their own.
#include "common/windows_api.hpp"
#include <WebView2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "window/webview2/module_loader.hpp"
#include "window/webview2/webview2_com.hpp"
#include "window/window_backend.hpp"

namespace brimly {

class WebView2Backend final : public WindowBackend {
public:
    explicit WebView2Backend(EnvironmentSource source) noexcept : source_(source) {}
    ~WebView2Backend() override;
    WebView2Backend(const WebView2Backend&) = delete;
    WebView2Backend& operator=(const WebView2Backend&) = delete;

    void create_loop() override;
    Result<void> create_window(std::string_view title) override;
    Result<void> build_webview(const WebViewConfig& config) override;
    void load_address(std::string_view address) override;
    void show_page(std::string_view html) override;
    void run_script(std::string_view script) override;
    void put_on_clipboard(std::string_view text) override;
    [[nodiscard]] std::string page_transport() const override;
    std::move_only_function<void()> prepare_page_message(std::string message, std::shared_ptr<void> held) override;
    void post_to_loop(std::move_only_function<void()> work) override;
    void release_window() override;
    void release_loop() override;
    [[noreturn]] void run_loop(EventHandler handler) override;

    // The loop until the handler has asked for exit or a quit message came: the exit code, after
    // the end-of-loop event. run_loop ends the process with it.
    int run_until_exit(EventHandler handler);

    [[nodiscard]] HWND window() const noexcept { return window_; }
    [[nodiscard]] bool has_webview() const noexcept { return static_cast<bool>(webview_); }

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void dispatch(WindowEvent event);
    void fit_webview() const;
    void run_posted_work();
    Result<void> configure(ICoreWebView2* webview);
    Result<void> apply_settings(ICoreWebView2* webview);
    Result<void> route_scheme(ICoreWebView2* webview);
    Result<void> follow_events(ICoreWebView2* webview);
    HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    void remove_webview();

    EnvironmentSource source_;
    bool com_initialized_ = false;
    HWND window_ = nullptr;
    std::atomic<HWND> post_target_{nullptr};
    bool window_destroyed_ = false;
    wv2::ComRef<ICoreWebView2Environment> environment_;
    wv2::ComRef<ICoreWebView2Controller> controller_;
    wv2::ComRef<ICoreWebView2> webview_;
    std::string scheme_;
    SchemeHandler scheme_handler_ = nullptr;
    PageObserver* observer_ = nullptr;
    std::vector<std::string> frontend_scripts_;
    bool showing_own_page_ = false;
    // What the program last asked the view to load (empty for a page of its own), and whether the
    // next navigation is that load: the top level shows nothing else but the frontend's pages.
    std::string program_address_;
    bool program_load_pending_ = false;

    EventHandler handler_ = nullptr;
    LoopControl control_;
    // A close asked for while the web view was still being built, delivered when the loop runs.
    bool close_pending_ = false;

    std::mutex posted_mutex_;
    std::deque<std::move_only_function<void()>> posted_;
};

}  // namespace brimly

// The window backend over Win32 and WebView2. The loader DLL is loaded only when the web view is
// built, so --print-url and every failure before the window never need it.
//
// Implemented features:
//  [X] The window, the loop, the frontend scheme under its HTTP form (reply_stream.cpp), the
//      loader DLL from the program's folder (module_loader.cpp), the user's language
//      (language_tag.cpp).
//  [X] The frontend page's scripts and its channel over the runtime's messages (scripts.cpp).
//  [X] Alt+F4 while the view has the focus; the page's window.close() empties the window.
//  [X] The top level shows only the frontend and the program's own loads: a dropped file
//      replaces nothing (window/page/navigation_rules.hpp).
//  [X] The runtime's zoom keys (Chromium's steps), the factor kept across starts (zoom.cpp).
//  [X] The frontend's requests outside the machine are answered 403 in the view
//      (outside_requests.cpp).
//  [X] The frontend's copies reach the system clipboard through the page's channel
//      (window/page/clipboard_page.js), as CF_UNICODETEXT (clipboard.cpp).
// Missing features or issues:
//  [ ] No web process recovery: a crashed renderer leaves the runtime's own error page.
//  [ ] No compatibility script: the runtime is Chromium, for which the frontend is written.
//  [ ] Downloads go where the runtime proposes, with its own download UI.
//  [ ] The page's console is not forwarded (BRIMLY_INSPECTOR_WEB_CONSOLE is GTK only).
#include "window/webview2/window_webview2.hpp"

#include <dwmapi.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "common/wide_text.hpp"
#include "window/page/navigation_rules.hpp"
#include "window/page/scheme_routing.hpp"
#include "window/webview2/clipboard.hpp"
#include "window/webview2/language_tag.hpp"
#include "window/webview2/outside_requests.hpp"
#include "window/webview2/reply_stream.hpp"
#include "window/webview2/scripts.hpp"
#include "window/webview2/webview2_options.hpp"
#include "window/webview2/zoom.hpp"

#ifndef BRIMLY_WEBVIEW2_TARGET_VERSION
#error "BRIMLY_WEBVIEW2_TARGET_VERSION names the runtime version of the SDK"
#endif

namespace brimly {

using wv2::ComRef;

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"brimly_inspector_window";
constexpr int CLIENT_WIDTH = 800;
constexpr int CLIENT_HEIGHT = 600;
constexpr DWORD WINDOW_STYLE = WS_OVERLAPPEDWINDOW;
// Work handed over by post_to_loop waits in the queue; this message tells the window to run it.
constexpr UINT WM_RUN_POSTED = WM_APP + 1;
// DWMWA_USE_IMMERSIVE_DARK_MODE, which older SDK headers lack.
constexpr DWORD DARK_TITLE_BAR_ATTRIBUTE = 20;
// Media may play without a user gesture; the environment has no setting of its own for it.
constexpr wchar_t BROWSER_ARGUMENTS[] = L"--autoplay-policy=no-user-gesture-required";
// There is one web view; the responder does not read the identifier.
constexpr char WEBVIEW_ID[] = "1";

// The result of one of the runtime's asynchronous creations. Shared with the completion handler,
// which may come after the creation was given up.
template <class T>
struct Creation {
    bool done = false;
    HRESULT result = E_PENDING;
    ComRef<T> value;
};

// The completion handler of one asynchronous creation: it notes the outcome in `creation`.
template <class Handler, class T>
ComRef<Handler> completion_handler(REFIID iid, const std::shared_ptr<Creation<T>>& creation) {
    return wv2::make_handler<Handler>(iid, [creation](HRESULT result, T* value) {
        creation->done = true;
        creation->result = result;
        creation->value = ComRef<T>::retain(value);
        return S_OK;
    });
}

// Pumps the thread's messages until `done`; the creation has also ended when the window is
// destroyed or a quit message comes first.
Result<void> pump_until(const bool& done, const bool& window_destroyed) {
    MSG message;
    while (!done) {
        if (window_destroyed) return fail("the window was closed before the web view was ready");
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) return fail("the message loop was asked to quit before the web view was ready");
        if (got == -1) return fail(ErrorChain::from_system_error(static_cast<int>(GetLastError())));
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return {};
}

template <class T>
Result<ComRef<T>> created(const Creation<T>& creation, const char* what) {
    if (FAILED(creation.result)) return fail(wv2::hresult_error(creation.result));
    if (!creation.value) return fail(std::string("the runtime gave no ") + what);
    return creation.value;
}

using wv2::check;

// A setting that only newer runtimes have: the settings interface that has it (`iid` onwards),
// its put_ method and the value.
template <class Settings>
struct NewerSetting {
    const IID& iid;
    HRESULT (STDMETHODCALLTYPE Settings::*put)(BOOL);
    BOOL value;
    const char* what;
};

// Each setting where the runtime has it and nothing where it has not, in order, up to the first
// that fails.
template <class... Settings>
Result<void> set_where_available(const ComRef<ICoreWebView2Settings>& settings,
                                 const NewerSetting<Settings>&... wanted) {
    const auto set = [&settings]<class S>(const NewerSetting<S>& setting) -> Result<void> {
        const auto newer = settings.query<S>(setting.iid);
        if (!newer) return {};
        return check((newer.get()->*setting.put)(setting.value), setting.what);
    };
    Result<void> result;
    (void)((result = set(wanted)) && ...);
    return result;
}

// Applications follow the system's light or dark setting; a missing value means light.
bool apps_use_dark_theme() {
    DWORD light = 1;
    DWORD size = sizeof light;
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return status == ERROR_SUCCESS && light == 0;
}

const wchar_t* reason_phrase(std::uint16_t status) {
    switch (status) {
        case 200: return L"OK";
        case 403: return L"Forbidden";
        case 404: return L"Not Found";
        default: return L"";
    }
}

Result<void> register_window_class(WNDPROC procedure) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = WINDOW_CLASS;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(ErrorChain::from_system_error(static_cast<int>(GetLastError())).wrap("cannot register the window class"));
    }
    return {};
}

}  // namespace

WebView2Backend::~WebView2Backend() {
    release_window();
    release_loop();
}

void WebView2Backend::create_loop() {
    // The web view wants a single-threaded apartment on the thread that owns its window.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_initialized_ = SUCCEEDED(result);
    // Physical pixels: the client area is 800 × 600 of them on every display.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

Result<void> WebView2Backend::create_window(std::string_view title) {
    if (auto registered = register_window_class(&WebView2Backend::window_procedure); !registered) return registered;

    const std::wstring title_text = wide_from_utf8(title);
    window_destroyed_ = false;
    HWND window = CreateWindowExW(0, WINDOW_CLASS, title_text.c_str(), WINDOW_STYLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr) {
        return fail(ErrorChain::from_system_error(static_cast<int>(GetLastError())).wrap("cannot create the window"));
    }
    window_ = window;

    RECT frame{0, 0, CLIENT_WIDTH, CLIENT_HEIGHT};
    AdjustWindowRectExForDpi(&frame, WINDOW_STYLE, FALSE, 0, GetDpiForWindow(window));
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const BOOL dark = apps_use_dark_theme() ? TRUE : FALSE;
    DwmSetWindowAttribute(window, DARK_TITLE_BAR_ATTRIBUTE, &dark, sizeof dark);

    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    UpdateWindow(window);

    // Work posted before the window existed is run now; later work is posted to it directly.
    post_target_.store(window);
    bool waiting = false;
    {
        std::lock_guard lock(posted_mutex_);
        waiting = !posted_.empty();
    }
    if (waiting) PostMessageW(window, WM_RUN_POSTED, 0, 0);
    return {};
}

Result<void> WebView2Backend::build_webview(const WebViewConfig& config) {
    scheme_ = std::string(config.scheme);
    scheme_handler_ = config.scheme_handler;
    observer_ = config.observer;
    frontend_scripts_ = config.frontend_scripts;

    auto create_environment = source_();
    if (!create_environment) return fail(std::move(create_environment.error()));

    const auto options = wv2::make_environment_options({
        .language = user_webview_language(),
        .browser_arguments = BROWSER_ARGUMENTS,
        .target_version = BRIMLY_WEBVIEW2_TARGET_VERSION,
        .scheme = wide_from_utf8(scheme_),
    });

    auto environment = std::make_shared<Creation<ICoreWebView2Environment>>();
    auto environment_done = completion_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, environment);
    if (const HRESULT result = (*create_environment)(nullptr, nullptr, options.get(), environment_done.get());
        FAILED(result)) {
        return fail(wv2::hresult_error(result));
    }
    if (auto pumped = pump_until(environment->done, window_destroyed_); !pumped) return pumped;
    auto got_environment = created(*environment, "environment");
    if (!got_environment) return fail(std::move(got_environment.error()));
    environment_ = std::move(*got_environment);

    auto controller = std::make_shared<Creation<ICoreWebView2Controller>>();
    auto controller_done = completion_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, controller);
    if (const HRESULT result = environment_->CreateCoreWebView2Controller(window_, controller_done.get());
        FAILED(result)) {
        return fail(wv2::hresult_error(result));
    }
    if (auto pumped = pump_until(controller->done, window_destroyed_); !pumped) return pumped;
    auto got_controller = created(*controller, "controller");
    if (!got_controller) return fail(std::move(got_controller.error()));
    controller_ = std::move(*got_controller);

    if (auto got = check(controller_->get_CoreWebView2(webview_.put()), "cannot reach the web view"); !got) {
        return got;
    }
    if (!webview_) return fail("the runtime gave no web view");
    if (auto configured = configure(webview_.get()); !configured) return configured;

    keep_zoom(controller_.get());
    fit_webview();
    controller_->put_IsVisible(TRUE);
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);

    const std::string address = http_scheme_address(config.address, scheme_);
    if (observer_ != nullptr) observer_->page_loading(config.address);
    program_address_ = address;
    program_load_pending_ = true;
    if (const HRESULT result = webview_->Navigate(wide_from_utf8(address).c_str()); FAILED(result)) {
        return fail(wv2::hresult_error(result).wrap("the web view cannot load the address \"" + config.address + "\""));
    }
    return {};
}

// Everything is set before the first navigation.
Result<void> WebView2Backend::configure(ICoreWebView2* webview) {
    if (auto set = apply_settings(webview); !set) return set;
    if (auto routed = route_scheme(webview); !routed) return routed;
    if (auto added = add_frontend_scripts(webview, frontend_scripts_); !added) return added;
    if (observer_ != nullptr) {
        if (auto connected = connect_page_channel(webview, scheme_, observer_); !connected) return connected;
    }
    return follow_events(webview);
}

Result<void> WebView2Backend::apply_settings(ICoreWebView2* webview) {
    ComRef<ICoreWebView2Settings> settings;
    if (auto got = check(webview->get_Settings(settings.put()), "cannot reach the web view's settings"); !got) {
        return got;
    }
    const std::pair<HRESULT, const char*> base[] = {
        {settings->put_AreDevToolsEnabled(FALSE), "cannot turn the web view's developer tools off"},
        // Chromium's zoom keys and steps, as in Chrome's DevTools window; keep_zoom saves the factor.
        {settings->put_IsZoomControlEnabled(TRUE), "cannot turn zoom on"},
        {settings->put_IsStatusBarEnabled(FALSE), "cannot turn the status bar off"},
        {settings->put_IsScriptEnabled(TRUE), "cannot turn script on"},
        {settings->put_AreDefaultContextMenusEnabled(TRUE), "cannot turn the context menus on"},
    };
    for (const auto& [result, what] : base) {
        if (auto set = check(result, what); !set) return set;
    }
    // Settings of newer runtimes, in order, each where the runtime has it.
    return set_where_available(
        settings,
        NewerSetting{IID_ICoreWebView2Settings3, &ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled, TRUE,
                     "cannot turn the browser keys on"},
        NewerSetting{IID_ICoreWebView2Settings4, &ICoreWebView2Settings4::put_IsGeneralAutofillEnabled, TRUE,
                     "cannot turn autofill on"},
        NewerSetting{IID_ICoreWebView2Settings5, &ICoreWebView2Settings5::put_IsPinchZoomEnabled, FALSE,
                     "cannot turn pinch zoom off"},
        NewerSetting{IID_ICoreWebView2Settings6, &ICoreWebView2Settings6::put_IsSwipeNavigationEnabled, FALSE,
                     "cannot turn swipe navigation off"});
}

Result<void> WebView2Backend::route_scheme(ICoreWebView2* webview) {
    // The frontend scheme's two forms, which the handler answers; and every http(s) address, which
    // it refuses when the frontend's page asks for one outside the machine. Every source of request
    // (the page, its workers) where the runtime can filter by it.
    const std::wstring patterns[] = {L"http://" + wide_from_utf8(scheme_) + L".*", wide_from_utf8(scheme_) + L"://*",
                                     L"http://*", L"https://*"};
    const auto webview22 = ComRef<ICoreWebView2>::retain(webview).query<ICoreWebView2_22>(IID_ICoreWebView2_22);
    for (const auto& pattern : patterns) {
        const HRESULT result =
            webview22 ? webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                            pattern.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                      : webview->AddWebResourceRequestedFilter(pattern.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        if (auto added = check(result, "cannot route the frontend scheme"); !added) return added;
    }

    EventRegistrationToken token{};
    auto requested = wv2::make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return on_resource_requested(args);
        });
    return check(webview->add_WebResourceRequested(requested.get(), &token), "cannot route the frontend scheme");
}

// New windows, the page's close and Alt+F4.
Result<void> WebView2Backend::follow_events(ICoreWebView2* webview) {
    EventRegistrationToken token{};
    // Handled and given no window: nothing opens.
    auto new_window = wv2::make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return args != nullptr ? args->put_Handled(TRUE) : E_POINTER;
        });
    if (auto added = check(webview->add_NewWindowRequested(new_window.get(), &token), "cannot refuse new windows");
        !added) {
        return added;
    }

    auto close_requested = wv2::make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
        IID_ICoreWebView2WindowCloseRequestedEventHandler, [this](ICoreWebView2*, IUnknown*) {
            remove_webview();
            return S_OK;
        });
    if (auto added =
            check(webview->add_WindowCloseRequested(close_requested.get(), &token), "cannot follow the page's close");
        !added) {
        return added;
    }

    // Each new main-frame document is another page: answers meant for the one before are dropped.
    auto navigation = wv2::make_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            // The program's own load goes; after it, only what the top level may show (a dropped
            // file's file:/// address may not).
            LPWSTR uri_text = nullptr;
            if (!std::exchange(program_load_pending_, false) && args != nullptr && SUCCEEDED(args->get_Uri(&uri_text))) {
                if (!keeps_top_level_load(wv2::take_string(uri_text), program_address_, scheme_)) {
                    args->put_Cancel(TRUE);
                    return S_OK;
                }
            }
            if (observer_ != nullptr) observer_->document_committed();
            return S_OK;
        });
    if (auto added = check(webview->add_NavigationStarting(navigation.get(), &token), "cannot follow navigations");
        !added) {
        return added;
    }

    // The web view takes Alt+F4 while it has the focus; it is the window's close all the same.
    auto accelerator = wv2::make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
        [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            if (args == nullptr) return E_POINTER;
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            UINT key = 0;
            if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
            if (kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN && key == VK_F4) {
                args->put_Handled(TRUE);
                PostMessageW(window_, WM_CLOSE, 0, 0);
            }
            return S_OK;
        });
    return check(controller_->add_AcceleratorKeyPressed(accelerator.get(), &token), "cannot follow Alt+F4");
}

HRESULT WebView2Backend::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (args == nullptr) return E_POINTER;
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    LPWSTR uri_text = nullptr;
    if (FAILED(request->get_Uri(&uri_text))) return S_OK;
    const std::string uri = wv2::take_string(uri_text);

    // The filters are patterns; the handler decides exactly which addresses are the scheme's.
    std::optional<std::string> native = native_scheme_address(uri, scheme_);
    if (!native && uri.starts_with(scheme_ + "://")) native = uri;
    if (!native) return refuse_if_outside(environment_.get(), webview_.get(), scheme_, args, uri);

    LPWSTR method_text = nullptr;
    std::string method = SUCCEEDED(request->get_Method(&method_text)) ? wv2::take_string(method_text) : "";
    if (method.empty()) method = "GET";

    HRESULT outcome = S_OK;
    scheme_handler_(WEBVIEW_ID, SchemeRequest{method, *native}, [&](const AssetReply& reply) {
        const ComRef<IStream> body = wv2::make_borrowed_stream(reply.body);
        const std::wstring headers = L"Content-Type: " + wide_from_utf8(reply.content_type);
        ComRef<ICoreWebView2WebResourceResponse> response;
        outcome = environment_->CreateWebResourceResponse(body.get(), reply.status, reason_phrase(reply.status),
                                                          headers.c_str(), response.put());
        if (SUCCEEDED(outcome)) outcome = args->put_Response(response.get());
    });
    return outcome;
}

// The page's window.close(): the web view goes, the window stays until its own close.
void WebView2Backend::remove_webview() {
    if (controller_) controller_->Close();
    webview_.reset();
    controller_.reset();
}

void WebView2Backend::load_address(std::string_view address) {
    if (!webview_) return;
    showing_own_page_ = false;
    if (observer_ != nullptr) observer_->page_loading(address);
    program_address_ = http_scheme_address(address, scheme_);
    program_load_pending_ = true;
    webview_->Navigate(wide_from_utf8(program_address_).c_str());
}

void WebView2Backend::show_page(std::string_view html) {
    if (!webview_) return;
    showing_own_page_ = true;
    if (observer_ != nullptr) observer_->page_loading(std::nullopt);
    program_address_.clear();
    program_load_pending_ = true;
    webview_->NavigateToString(wide_from_utf8(html).c_str());
}

void WebView2Backend::run_script(std::string_view script) {
    if (!webview_ || showing_own_page_) return;
    webview_->ExecuteScript(wide_from_utf8(script).c_str(), nullptr);
}

void WebView2Backend::put_on_clipboard(std::string_view text) { put_text_on_clipboard(window_, text); }

std::string WebView2Backend::page_transport() const { return page_channel_transport(); }

std::move_only_function<void()> WebView2Backend::prepare_page_message(std::string message, std::shared_ptr<void> held) {
    // The UTF-16 copy is made on the caller's thread (a reader's), not on the window's. The
    // runtime copies the text when it is posted; `held` goes with this work.
    return [this, text = wide_from_utf8(message), held = std::move(held)] {
        if (webview_) webview_->PostWebMessageAsString(text.c_str());
    };
}

void WebView2Backend::post_to_loop(std::move_only_function<void()> work) {
    {
        std::lock_guard lock(posted_mutex_);
        posted_.push_back(std::move(work));
    }
    // Before the window exists the work waits; create_window posts for it.
    if (HWND window = post_target_.load(); window != nullptr) PostMessageW(window, WM_RUN_POSTED, 0, 0);
}

void WebView2Backend::run_posted_work() {
    std::deque<std::move_only_function<void()>> ready;
    {
        std::lock_guard lock(posted_mutex_);
        ready.swap(posted_);
    }
    for (auto& work : ready) work();
}

void WebView2Backend::release_window() {
    remove_webview();
    environment_.reset();
    post_target_.store(nullptr);
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
}

void WebView2Backend::release_loop() {
    if (com_initialized_) CoUninitialize();
    com_initialized_ = false;
}

int WebView2Backend::run_until_exit(EventHandler handler) {
    handler_ = handler;
    if (close_pending_) dispatch(WindowEvent::close_requested);
    MSG message;
    // A quit message ends the loop as well, with status 0.
    while (!control_.exit_requested() && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    handler_(WindowEvent::end_of_loop, control_);
    return control_.exit_code().value_or(0);
}

void WebView2Backend::run_loop(EventHandler handler) {
    const int code = run_until_exit(handler);
    std::fflush(nullptr);
    // Leave from here: the window and the web view are the system's to tear down.
    ExitProcess(static_cast<UINT>(code));
}

void WebView2Backend::dispatch(WindowEvent event) {
    if (handler_ == nullptr) {
        if (event == WindowEvent::close_requested) close_pending_ = true;
        return;
    }
    handler_(event, control_);
}

void WebView2Backend::fit_webview() const {
    if (!controller_ || window_ == nullptr) return;
    RECT bounds{};
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
}

LRESULT CALLBACK WebView2Backend::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // Messages come before CreateWindowExW returns; they find the window already.
        static_cast<WebView2Backend*>(create->lpCreateParams)->window_ = window;
    }
    auto* self = reinterpret_cast<WebView2Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return DefWindowProcW(window, message, wparam, lparam);
    }
    return self->on_message(window, message, wparam, lparam);
}

LRESULT WebView2Backend::on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            // The close button, the system menu and Alt+F4: the loop's end, never a destroy.
            dispatch(WindowEvent::close_requested);
            return 0;
        case WM_SIZE:
            // Minimising leaves the web view as it is.
            if (wparam != SIZE_MINIMIZED) fit_webview();
            return 0;
        case WM_SETFOCUS:
            if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_RUN_POSTED:
            run_posted_work();
            return 0;
        case WM_DESTROY:
            window_destroyed_ = true;
            post_target_.store(nullptr);
            window_ = nullptr;
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

// The web view needs the Evergreen runtime, which the program does not ship.
const char WEBVIEW_FAILURE_MESSAGE[] = "failed to create webview (is the WebView2 runtime installed?)";

Result<std::unique_ptr<WindowBackend>> make_window_backend() {
    return std::unique_ptr<WindowBackend>(std::make_unique<WebView2Backend>(&load_webview2_loader));
}

}  // namespace brimly

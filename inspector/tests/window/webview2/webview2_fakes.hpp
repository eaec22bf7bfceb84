/*
 * Fake<Stub> gives each SDK stub a QueryInterface, and each concrete fake overrides only what the
 * backend calls. It either appends a line to the shared log or stores the event handler the
 * backend registers, so a test can call that handler's Invoke to play the runtime's part. Runtime
 * owns one object of each kind, links controller to web view to settings, points their logs at its
 * own, and publishes itself through current_runtime for the creation functions. The latest Runtime
 * constructed is the one used, and destroying any Runtime sets the pointer to null.
 */
#pragma once

// A runtime of the tests' own: the SDK's objects as the backend meets them, recording what the
// backend does to them in one log, in order. The environment comes from fake_environment_source;
// how each creation ends is the test's choice.
#include <windows.h>
#include <WebView2.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/error_chain.hpp"
#include "webview2_stubs.hpp"
#include "window/webview2/webview2_com.hpp"
#include "window/webview2/window_webview2.hpp"

namespace brimly::fakes {

using wv2::ComRef;

// IUnknown over a generated stub: the interfaces of its chain, minus any the test refuses.
template <class Stub>
class Fake : public wv2::RefCounted<Stub> {
public:
    // Checked before the stub's own chain, so a test can make the backend meet an interface as
    // absent even though the stub implements it.
    std::vector<IID> refused;

    // A null out fails with E_POINTER. Otherwise *out is cleared first, and answer() receives
    // either this object or null for an identifier outside IUnknown and the chain.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        for (const IID& no : refused) {
            if (IsEqualIID(iid, no)) return E_NOINTERFACE;
        }
        const bool known = IsEqualIID(iid, IID_IUnknown) || Stub::in_chain(iid);
        return this->answer(known ? static_cast<Stub*>(this) : nullptr, out);
    }
};

// adopt rather than retain, so the object's initial reference is taken over by the returned
// ComRef, as put_Response's AddRef-then-adopt also relies on.
template <class T>
ComRef<T> make_fake() {
    return ComRef<T>::adopt(new T());
}

// How one asynchronous creation ends.
enum class Ending {
    completes,         // the handler gets the object, from the message loop
    fails_later,       // the handler gets `error`, from the message loop
    fails_at_once,     // the call itself returns `error`
    window_destroyed,  // the window goes and the handler is never called
    quit_message,      // a quit message comes and the handler is never called
};

// Declared ahead so current_runtime can be declared here, before the fakes that Runtime's
// definition needs.
struct Runtime;
// The runtime of the test that runs now.
inline Runtime* current_runtime = nullptr;

// Each setter logs "name=1" or "name=0", so a test checks both the value and its place relative to
// the other logged steps.
class FakeSettings final : public Fake<ICoreWebView2Settings9Stub> {
public:
    // Null until a Runtime wires it. Any setter called on a settings object outside a Runtime
    // would dereference null.
    std::vector<std::string>* log = nullptr;
    void note(const char* what, BOOL value) const { log->push_back(std::string(what) + "=" + (value ? "1" : "0")); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return note("dev tools", v), S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return note("zoom", v), S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return note("status bar", v), S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return note("script", v), S_OK; }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
        return note("context menus", v), S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
        return note("browser keys", v), S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL v) override { return note("autofill", v), S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override { return note("pinch zoom", v), S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL v) override { return note("swipe", v), S_OK; }
};

// Each add_ keeps only the latest handler for its event and leaves the registration token
// unwritten. A test raises an event by invoking the stored handler.
class FakeWebView final : public Fake<ICoreWebView2_22Stub> {
public:
    std::vector<std::string>* log = nullptr;
    ComRef<FakeSettings> settings;
    ComRef<ICoreWebView2WebResourceRequestedEventHandler> on_request;
    ComRef<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
    ComRef<ICoreWebView2WindowCloseRequestedEventHandler> on_close;

    // Hands out an added reference, as COM getters do. It needs settings to be set, which
    // Runtime's constructor does.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        *out = settings.get();
        settings->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        log->push_back("filter " + wv2::narrow(uri) + " context " + std::to_string(context));
        return S_OK;
    }
    // Logs the same "filter … context …" prefix as the older form, with " sources <n>" appended,
    // so a search for "filter " finds either call.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
        log->push_back("filter " + wv2::narrow(uri) + " context " + std::to_string(context) + " sources " +
                       std::to_string(kinds));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                      EventRegistrationToken*) override {
        on_request = ComRef<ICoreWebView2WebResourceRequestedEventHandler>::retain(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                    EventRegistrationToken*) override {
        on_new_window = ComRef<ICoreWebView2NewWindowRequestedEventHandler>::retain(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                      EventRegistrationToken*) override {
        on_close = ComRef<ICoreWebView2WindowCloseRequestedEventHandler>::retain(handler);
        return S_OK;
    }
    ComRef<ICoreWebView2WebMessageReceivedEventHandler> on_message;
    // Tests clear it before sending and read it after pumping messages, because answers arrive
    // through the window's thread.
    std::vector<std::string> posted;  // PostWebMessageAsJson's and PostWebMessageAsString's texts
    // Tests change it to make the view seem to show another page.
    std::wstring source;              // what get_Source answers: the top-level document's address
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                    EventRegistrationToken*) override {
        on_message = ComRef<ICoreWebView2WebMessageReceivedEventHandler>::retain(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        posted.push_back(wv2::narrow(json));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        posted.push_back(wv2::narrow(text));
        return S_OK;
    }
    ComRef<ICoreWebView2NavigationStartingEventHandler> on_navigation;
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                    EventRegistrationToken*) override {
        on_navigation = ComRef<ICoreWebView2NavigationStartingEventHandler>::retain(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return *out = wv2::co_task_copy(source), S_OK; }
    // The script is logged before this result is returned, so a refused script still appears in
    // the log.
    HRESULT add_script_result = S_OK;  // what AddScriptToExecuteOnDocumentCreated answers
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
        log->push_back("document script " + wv2::narrow(script));
        return add_script_result;
    }
    // Only logs. The completion handler is never called.
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
        log->push_back("execute " + wv2::narrow(script));
        return S_OK;
    }
    // Like add_script_result, the address is logged even when a failure is returned.
    HRESULT navigate_result = S_OK;  // what Navigate answers
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        log->push_back("navigate " + wv2::narrow(uri));
        return navigate_result;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        log->push_back("navigate to string " + wv2::narrow(html));
        return S_OK;
    }
};

class FakeController final : public Fake<ICoreWebView2ControllerStub> {
public:
    std::vector<std::string>* log = nullptr;
    ComRef<FakeWebView> webview;
    ComRef<ICoreWebView2AcceleratorKeyPressedEventHandler> on_key;
    ComRef<ICoreWebView2ZoomFactorChangedEventHandler> on_zoom;
    RECT bounds{};
    double zoom = 1.0;

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        *out = webview.get();
        webview->AddRef();
        return S_OK;
    }
    // Logs the size, not the position: RECT{10,20,810,620} logs "bounds 800x600".
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
        bounds = value;
        log->push_back("bounds " + std::to_string(value.right - value.left) + "x" +
                       std::to_string(value.bottom - value.top));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        log->push_back(std::string("visible=") + (value ? "1" : "0"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
        log->push_back("focus");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        log->push_back("close web view");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                       EventRegistrationToken*) override {
        on_key = ComRef<ICoreWebView2AcceleratorKeyPressedEventHandler>::retain(handler);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override { return *out = zoom, S_OK; }
    // Stores the value without raising ZoomFactorChanged. A test does that through on_zoom.
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override { return zoom = value, S_OK; }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                                   EventRegistrationToken*) override {
        on_zoom = ComRef<ICoreWebView2ZoomFactorChangedEventHandler>::retain(handler);
        return S_OK;
    }
};

// A plain record of what CreateWebResourceResponse received, read back by tests after
// put_Response.
class FakeResponse final : public Fake<ICoreWebView2WebResourceResponseStub> {
public:
    ComRef<IStream> content;
    int status = 0;
    std::string reason;
    std::string headers;
};

class FakeRequest final : public Fake<ICoreWebView2WebResourceRequestStub> {
public:
    std::wstring uri;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return *out = wv2::co_task_copy(uri), S_OK; }
    // Every request reports GET.
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return *out = wv2::co_task_copy(L"GET"), S_OK; }
};

class FakeRequestArgs final : public Fake<ICoreWebView2WebResourceRequestedEventArgsStub> {
public:
    ComRef<FakeRequest> request;
    ComRef<FakeResponse> response;
    // A request is a fetch unless the test sets another context.
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
        return *out = context, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        *out = request.get();
        request->AddRef();
        return S_OK;
    }
    // The static_cast assumes the response came from FakeEnvironment::CreateWebResourceResponse.
    // The AddRef gives this args object its own reference for the adopt.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        value->AddRef();
        response = ComRef<FakeResponse>::adopt(static_cast<FakeResponse*>(value));
        return S_OK;
    }
};

class FakeNewWindowArgs final : public Fake<ICoreWebView2NewWindowRequestedEventArgsStub> {
public:
    BOOL handled = FALSE;
    bool window_given = false;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled = value, S_OK; }
    // Records only that a window was given, not which one.
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return window_given = true, S_OK; }
};

// A main-frame navigation about to start: its address, and whether the backend cancelled it.
class FakeNavigationArgs final : public Fake<ICoreWebView2NavigationStartingEventArgsStub> {
public:
    std::wstring uri;
    BOOL cancelled = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return *out = wv2::co_task_copy(uri), S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return cancelled = value, S_OK; }
};

class FakeKeyArgs final : public Fake<ICoreWebView2AcceleratorKeyPressedEventArgsStub> {
public:
    // A key-down unless the test chooses otherwise.
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    UINT key = 0;
    BOOL handled = FALSE;
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* out) override { return *out = kind, S_OK; }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* out) override { return *out = key, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled = value, S_OK; }
};

// A message a document posted: its address and its text.
class FakeMessageArgs final : public Fake<ICoreWebView2WebMessageReceivedEventArgsStub> {
public:
    std::wstring source;
    std::wstring text;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return *out = wv2::co_task_copy(source), S_OK; }
    // Always succeeds with text, so a test exercises a message's content and never a non-string
    // message.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        return *out = wv2::co_task_copy(text), S_OK;
    }
};

class FakeEnvironment final : public Fake<ICoreWebView2EnvironmentStub> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    // The new object's own reference goes to the caller through *out, with no extra AddRef.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                        LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        auto* response = new FakeResponse();
        response->content = ComRef<IStream>::retain(content);
        response->status = status;
        response->reason = wv2::narrow(reason);
        response->headers = wv2::narrow(headers);
        *out = response;
        return S_OK;
    }
};

// One test's runtime: the objects, how their creations end, and what the backend did.
struct Runtime {
    // One vector shared by pointer with the controller, web view and settings, and pushed to by
    // the creation functions, so the order across all objects is kept.
    std::vector<std::string> log;
    Ending environment_ending = Ending::completes;
    Ending controller_ending = Ending::completes;
    // Used by fails_later and fails_at_once, for either creation.
    HRESULT error = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    ComRef<ICoreWebView2EnvironmentOptions> options;
    // These members are built before the constructor body runs, which then links them.
    ComRef<FakeEnvironment> environment = make_fake<FakeEnvironment>();
    ComRef<FakeController> controller = make_fake<FakeController>();
    ComRef<FakeWebView> webview = make_fake<FakeWebView>();
    ComRef<FakeSettings> settings = make_fake<FakeSettings>();

    Runtime() {
        controller->log = webview->log = settings->log = &log;
        controller->webview = webview;
        webview->settings = settings;
        current_runtime = this;
    }
    ~Runtime() { current_runtime = nullptr; }
    // The fakes hold &log and current_runtime holds this, so a copy would still feed and publish
    // the original.
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
};

// The index of the first log line that begins with `prefix`, or the log's size.
inline std::size_t first_entry(const std::vector<std::string>& log, std::string_view prefix) {
    // For the log {"create environment", "navigate x"}, the prefix "navigate " gives 1 and
    // "bounds" gives 2, the size. A test can compare against the size to assert a step never
    // happened.
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].starts_with(prefix)) return i;
    }
    return log.size();
}

// The environment source of a backend under test.
Result<CreateEnvironmentFunction> fake_environment_source();

}  // namespace brimly::fakes

namespace brimly::fakes {

// Everything from the stream's position to its end.
inline std::string read_all(IStream* stream) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ULONG read = 0;
        // Bytes from a short final read are appended before the check. Any result other than S_OK,
        // or a zero-byte read, then ends the loop.
        const HRESULT result = stream->Read(buffer, sizeof buffer, &read);
        out.append(buffer, read);
        if (result != S_OK || read == 0) return out;
    }
}

}  // namespace brimly::fakes

/*
 * Backs the fake runtime's two asynchronous creations: the environment factory that
 * fake_environment_source hands out, and the environment's controller creation. Each logs its call
 * and then ends as the current Runtime's Ending says. Completions that succeed or fail later are
 * parked in one global slot. A zero-delay thread timer delivers them, so they run only when the
 * test's message loop dispatches WM_TIMER. Calling later() again before delivery replaces the
 * parked completion.
 */
#include "webview2_fakes.hpp"

#include <functional>
#include <utility>

namespace brimly::fakes {

namespace {

// A completion delivered from the message loop, as the runtime's are: a thread timer, whose
// callback DispatchMessage runs. One at a time is all a creation needs.
std::move_only_function<void()> pending_completion;

// The timer is killed first so it fires once. The exchange empties the slot before the call, so a
// completion that parks the next creation's completion is not wiped after it returns.
void CALLBACK deliver(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    auto completion = std::exchange(pending_completion, nullptr);
    if (completion) completion();
}

void later(std::move_only_function<void()> completion) {
    pending_completion = std::move(completion);
    SetTimer(nullptr, 0, 0, &deliver);
}

// The handler is retained so it outlives the caller's reference until the parked completion runs.
// window_destroyed and quit_message report success, but the handler is never invoked.
template <class Handler, class Object>
HRESULT end_creation(Ending ending, HRESULT error, Handler* handler, Object* object) {
    auto callback = ComRef<Handler>::retain(handler);
    switch (ending) {
        case Ending::completes:
            later([callback, result = ComRef<Object>::retain(object)] { callback->Invoke(S_OK, result.get()); });
            return S_OK;
        case Ending::fails_later:
            later([callback, error] { callback->Invoke(error, nullptr); });
            return S_OK;
        case Ending::fails_at_once:
            return error;
        case Ending::window_destroyed:
            DestroyWindow(FindWindowW(L"brimly_inspector_window", nullptr));
            return S_OK;
        case Ending::quit_message:
            PostQuitMessage(0);
            return S_OK;
    }
    return E_UNEXPECTED;
}

// Needs a live Runtime, since current_runtime is dereferenced unchecked. The options are kept so
// tests can inspect what the backend passed.
HRESULT STDAPICALLTYPE create_environment(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions* options,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    Runtime& runtime = *current_runtime;
    runtime.options = ComRef<ICoreWebView2EnvironmentOptions>::retain(options);
    runtime.log.push_back("create environment");
    return end_creation(runtime.environment_ending, runtime.error, handler,
                        static_cast<ICoreWebView2Environment*>(runtime.environment.get()));
}

}  // namespace

HRESULT STDMETHODCALLTYPE FakeEnvironment::CreateCoreWebView2Controller(
    HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    Runtime& runtime = *current_runtime;
    runtime.log.push_back("create controller");
    return end_creation(runtime.controller_ending, runtime.error, handler,
                        static_cast<ICoreWebView2Controller*>(runtime.controller.get()));
}

Result<CreateEnvironmentFunction> fake_environment_source() { return &create_environment; }

}  // namespace brimly::fakes

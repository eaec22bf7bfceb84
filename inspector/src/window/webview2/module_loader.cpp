#include "window/webview2/module_loader.hpp"

#include <string>

#include "window/webview2/webview2_com.hpp"

namespace brimly {

namespace {

constexpr wchar_t LOADER_DLL[] = L"WebView2Loader.dll";

}  // namespace

Result<CreateEnvironmentFunction> load_webview2_loader() {
    wchar_t program[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring path(program, length);
    path.erase(path.find_last_of(L"\\/") + 1);
    path.append(LOADER_DLL);

    // The application's folder only: never the current folder or PATH.
    HMODULE loader = LoadLibraryExW(LOADER_DLL, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    if (loader == nullptr) {
        return fail(ErrorChain::from_system_error(static_cast<int>(GetLastError()))
                        .wrap("cannot load " + wv2::narrow(path)));
    }
    FARPROC entry = GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions");
    if (entry == nullptr) {
        return fail(ErrorChain::from_system_error(static_cast<int>(GetLastError()))
                        .wrap(wv2::narrow(path) + " has no CreateCoreWebView2EnvironmentWithOptions"));
    }
    return reinterpret_cast<CreateEnvironmentFunction>(reinterpret_cast<void (*)()>(entry));
}

}  // namespace brimly

#pragma once

// The runtime's loader, WebView2Loader.dll, loaded when the web view is built and only then, so
// --print-url and every failure before the window never need it.
#include "common/windows_api.hpp"
#include <WebView2.h>

#include "common/error_chain.hpp"

namespace brimly {

// The loader's entry point, CreateCoreWebView2EnvironmentWithOptions.
using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                           ICoreWebView2EnvironmentOptions* options,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Where the environment comes from: WebView2Loader.dll, or a stand-in in tests.
using EnvironmentSource = Result<CreateEnvironmentFunction> (*)();

// WebView2Loader.dll from the program's own folder (and nowhere else), and its entry point.
Result<CreateEnvironmentFunction> load_webview2_loader();

}  // namespace brimly

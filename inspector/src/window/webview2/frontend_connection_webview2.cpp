#include "window/webview2/frontend_connection_webview2.hpp"

#include <embedded/frontend_connection.hpp>

#include "common/wide_text.hpp"
#include "window/webview2/webview2_com.hpp"

namespace brimly {

Result<void> add_frontend_connection_script(ICoreWebView2* webview) {
    // Added before the first navigation; the runtime registers it before any document starts.
    const HRESULT result =
        webview->AddScriptToExecuteOnDocumentCreated(wide_from_utf8(FRONTEND_CONNECTION_SCRIPT).c_str(), nullptr);
    if (FAILED(result)) return fail(wv2::hresult_error(result).wrap("cannot add the frontend's connection script"));
    return {};
}

void end_frontend_connection(ICoreWebView2* webview) {
    // A page of the program's own, or one the frontend navigated to, lacks the function.
    webview->ExecuteScript(L"window.__brimlyEndFrontendConnection?.();", nullptr);
}

}  // namespace brimly

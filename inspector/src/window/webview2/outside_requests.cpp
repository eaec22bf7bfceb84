/*
 * Answers a resource request with a 403 made in the view when refuses_request judges it against
 * the address the view shows and the frontend's scheme. WebSocket requests, and any request made
 * while the shown address cannot be read, pass on untouched.
 */
#include "window/webview2/outside_requests.hpp"

#include "window/page/outside_requests.hpp"
#include "window/webview2/webview2_com.hpp"

namespace brimly {

using wv2::ComRef;

HRESULT refuse_if_outside(ICoreWebView2Environment* environment, ICoreWebView2* webview, std::string_view scheme,
                          ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& uri) {
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
    if (SUCCEEDED(args->get_ResourceContext(&context)) && context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET) {
        return S_OK;
    }
    LPWSTR shown_text = nullptr;
    if (webview == nullptr || FAILED(webview->get_Source(&shown_text))) return S_OK;
    if (!refuses_request(uri, wv2::take_string(shown_text), scheme)) return S_OK;
    ComRef<ICoreWebView2WebResourceResponse> response;
    // No stream and empty headers, so the refusal has no body. A failed creation returns its code
    // and puts no response.
    HRESULT outcome = environment->CreateWebResourceResponse(nullptr, 403, L"Forbidden", L"", response.put());
    if (SUCCEEDED(outcome)) outcome = args->put_Response(response.get());
    return outcome;
}

}  // namespace brimly

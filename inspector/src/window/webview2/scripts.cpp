/*
 * Connects the frontend's pages to the program over WebView2. Scripts are registered to run at
 * each document's creation. The page side sends and listens through the runtime's web messages,
 * and the program side passes a message on to the observer only after checking which document sent
 * it.
 */
#include "window/webview2/scripts.hpp"

#include "common/wide_text.hpp"
#include "window/page/frontend_document.hpp"
#include "window/webview2/webview2_com.hpp"

namespace brimly {

// Stops at the first script the runtime refuses and returns that failure; scripts added before it
// stay registered.
Result<void> add_frontend_scripts(ICoreWebView2* webview, const std::vector<std::string>& scripts) {
    for (const auto& script : scripts) {
        // Added before the first navigation; the runtime registers it before any document starts.
        if (auto added = wv2::check(webview->AddScriptToExecuteOnDocumentCreated(wide_from_utf8(script).c_str(), nullptr),
                                    "cannot add the frontend's page scripts");
            !added) {
            return added;
        }
    }
    return {};
}

std::string page_channel_transport() {
    // The program's side posts strings, so event.data reaches onText as text, and postMessage
    // sends the page's text the same way.
    return "{send: (text) => window.chrome.webview.postMessage(text), "
           "listen: (onText) => window.chrome.webview.addEventListener('message', (event) => onText(event.data))}";
}

Result<void> connect_page_channel(ICoreWebView2* webview, std::string_view scheme, PageObserver* observer) {
    auto received = wv2::make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [scheme = std::string(scheme), observer](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (sender == nullptr || args == nullptr) return E_POINTER;
            // A subframe's messages never come here; the sender must be the document shown now,
            // else an answer would go to another page.
            LPWSTR from = nullptr;
            if (FAILED(args->get_Source(&from))) return S_OK;
            const std::string source = wv2::take_string(from);
            LPWSTR shown_text = nullptr;
            if (FAILED(sender->get_Source(&shown_text))) return S_OK;
            const std::string shown = wv2::take_string(shown_text);
            // A message is kept only when its sender's address equals the address shown now and
            // that address is a frontend document of `scheme`. Any failed read drops it with S_OK,
            // so the runtime sees no error.
            if (source != shown || !is_frontend_document(shown, scheme)) return S_OK;
            LPWSTR text = nullptr;
            if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
            observer->page_message(shown, wv2::take_string(text));
            return S_OK;
        });
    // The token is not kept, so the handler stays registered for the web view's life.
    EventRegistrationToken token{};
    return wv2::check(webview->add_WebMessageReceived(received.get(), &token), "cannot receive the page's messages");
}

}  // namespace brimly

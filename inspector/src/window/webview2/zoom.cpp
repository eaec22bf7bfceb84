#include "window/webview2/zoom.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "window/webview2/webview2_com.hpp"
#include "window/zoom_file.hpp"

namespace brimly {

namespace {

// The saved zoom factor's file, under the user's local application data.
std::optional<std::filesystem::path> zoom_file() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || *local == L'\0') return std::nullopt;
    return std::filesystem::path(local) / L"brimly_inspector" / L"zoom";
}

}  // namespace

void keep_zoom(ICoreWebView2Controller* controller) {
    const auto file = zoom_file();
    controller->put_ZoomFactor(file ? read_saved_zoom(*file) : 1.0);
    EventRegistrationToken token{};
    auto changed = wv2::make_handler<ICoreWebView2ZoomFactorChangedEventHandler>(
        IID_ICoreWebView2ZoomFactorChangedEventHandler, [](ICoreWebView2Controller* controller, IUnknown*) {
            double factor = 1.0;
            if (controller == nullptr || FAILED(controller->get_ZoomFactor(&factor))) return S_OK;
            if (const auto file = zoom_file()) save_zoom(*file, factor);
            return S_OK;
        });
    controller->add_ZoomFactorChanged(changed.get(), &token);
}

}  // namespace brimly

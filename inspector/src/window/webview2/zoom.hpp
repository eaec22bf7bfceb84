#pragma once

// The window's zoom on WebView2: the runtime's own zoom keys and Ctrl+wheel step through
// Chromium's factors, as in Chrome's DevTools window, and the factor lives in the user's local
// application data (%LOCALAPPDATA%\brimly_inspector\zoom), so the next start and a re-attach keep it.
#include "common/windows_api.hpp"
#include <WebView2.h>

namespace brimly {

// The saved factor first, then every change saved (Ctrl+= / Ctrl+- / Ctrl+0, Ctrl+wheel). Best
// effort: a runtime that cannot zoom keeps 100 %.
void keep_zoom(ICoreWebView2Controller* controller);

}  // namespace brimly

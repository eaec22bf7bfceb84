#pragma once

#include "common/windows_api.hpp"
#include <WebView2.h>

#include <string>

#include "window/webview2/webview2_com.hpp"

namespace brimly::wv2 {

struct EnvironmentChoices {
    std::wstring language;             // the web view's UI language, a BCP 47 tag
    std::wstring browser_arguments;    // extra switches for the browser process
    std::wstring target_version;       // the runtime version the SDK was built against
    std::wstring scheme;               // the one custom scheme: secure, with an authority
};

// The environment's options as the SDK's WRL-based class would give them, with `choices` set and
// every other value at the SDK's default. Implements the options interfaces up to the fourth
// (custom schemes); the runtime asks for the ones it knows.
ComRef<ICoreWebView2EnvironmentOptions> make_environment_options(const EnvironmentChoices& choices);

}  // namespace brimly::wv2

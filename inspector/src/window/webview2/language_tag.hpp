#pragma once

#include <string>
#include <string_view>

namespace brimly {

// A Windows locale name as the web view's UI language, a BCP 47 tag: "de-DE" stays, the sort
// order of "de-DE_phoneb" goes, and no name at all is "en-US". The frontend refuses anything that
// is not a tag and never starts.
std::wstring webview_language(std::wstring_view locale_name);

// The user's default locale as that tag.
std::wstring user_webview_language();

}  // namespace brimly

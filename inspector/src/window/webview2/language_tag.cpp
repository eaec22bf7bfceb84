#include "window/webview2/language_tag.hpp"

#include "common/windows_api.hpp"

namespace brimly {

std::wstring webview_language(std::wstring_view locale_name) {
    // An alternate sort order ("de-DE_phoneb") is no part of the tag.
    locale_name = locale_name.substr(0, locale_name.find(L'_'));
    if (locale_name.empty()) return L"en-US";
    return std::wstring(locale_name);
}

std::wstring user_webview_language() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const int length = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    return webview_language(std::wstring_view(name, length > 0 ? static_cast<std::size_t>(length - 1) : 0));
}

}  // namespace brimly

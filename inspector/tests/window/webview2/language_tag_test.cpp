// A Windows locale name as the web view's language tag.
#include <gtest/gtest.h>

#include <utility>

#include "window/webview2/language_tag.hpp"
#include "window/webview2/webview2_com.hpp"

namespace brimly {
namespace {

TEST(WebView2Language, TheLocaleNameBecomesALanguageTag) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"de-DE", L"de-DE"},
        {L"sr-Latn-RS", L"sr-Latn-RS"},
        {L"de-DE_phoneb", L"de-DE"},
        {L"zh-CN_stroke", L"zh-CN"},
        {L"", L"en-US"},
        {L"_phoneb", L"en-US"},
    };
    for (const auto& [name, tag] : cases) EXPECT_EQ(webview_language(name), tag) << wv2::narrow(name);
}

}  // namespace
}  // namespace brimly

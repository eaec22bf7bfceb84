// The web view's language from the POSIX locale, without a display.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "window/gtk/language_tag.hpp"

namespace brimly {
namespace {

TEST(LanguageTag, LocaleNamesBecomeValidTags) {
    // Each locale name keeps its language and territory joined by a hyphen, dropping any codeset
    // after '.' and modifier after '@'. The language is two or three letters, as "fil" shows, and
    // the territory two letters or three digits, as "419" shows. Any other name falls back to
    // en-US: "de_" has an empty territory, "d3_DE" a digit in the language, and "de_DEU" a
    // three-letter territory.
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", "de-DE"},
        {"en_GB.utf8", "en-GB"},
        {"pt_BR", "pt-BR"},
        {"fr", "fr"},
        {"sr_RS@latin", "sr-RS"},
        {"ca_ES.UTF-8@valencia", "ca-ES"},
        {"es_419.UTF-8", "es-419"},
        {"fil_PH", "fil-PH"},
        {"C", "en-US"},
        {"C.UTF-8", "en-US"},
        {"POSIX", "en-US"},
        {"", "en-US"},
        {"de_", "en-US"},
        {"d3_DE", "en-US"},
        {"english", "en-US"},
        {"de_DEU", "en-US"},
        {"/usr/share/locale/x", "en-US"},
    };
    for (const auto& [locale, tag] : cases) EXPECT_EQ(language_tag_for_locale(locale), tag) << locale;
}

TEST(LanguageTag, MessagesLocaleFollowsThePosixOrder) {
    // The first argument that is neither null nor empty wins. When all are absent, the result is
    // empty, not a default.
    EXPECT_EQ(messages_locale("fr_FR.UTF-8", "de_DE.UTF-8", "C.UTF-8"), "fr_FR.UTF-8");
    EXPECT_EQ(messages_locale("", "de_DE.UTF-8", "C.UTF-8"), "de_DE.UTF-8");
    EXPECT_EQ(messages_locale(nullptr, nullptr, "C.UTF-8"), "C.UTF-8");
    EXPECT_EQ(messages_locale(nullptr, "", nullptr), "");
}

}  // namespace
}  // namespace brimly

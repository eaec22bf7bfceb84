// What only the GTK backend decides, without a display: the web view's language from the POSIX
// locale and what follows the web process's death.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "window/gtk/language_tag.hpp"
#include "window/gtk/web_process_recovery.hpp"

namespace brimly {
namespace {

// Encodings (".UTF-8", ".utf8") and "@" modifiers are dropped, and "_" becomes "-". Two- or
// three-letter languages and a numeric region like "419" stay. C, POSIX, empty and malformed names
// give "en-US": "de_DEU" for its three-letter region, "d3_DE" for the digit in its language.
TEST(LanguageTag, LocaleNamesBecomeValidTags) {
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

// The first argument that is neither null nor empty wins. The last row shows that when none
// qualifies, the result is the empty string rather than a default.
TEST(LanguageTag, MessagesLocaleFollowsThePosixOrder) {
    EXPECT_EQ(messages_locale("fr_FR.UTF-8", "de_DE.UTF-8", "C.UTF-8"), "fr_FR.UTF-8");
    EXPECT_EQ(messages_locale("", "de_DE.UTF-8", "C.UTF-8"), "de_DE.UTF-8");
    EXPECT_EQ(messages_locale(nullptr, nullptr, "C.UTF-8"), "C.UTF-8");
    EXPECT_EQ(messages_locale(nullptr, "", nullptr), "");
}

// Traced on the "three failed" row: the crash at 1 s reloads. The crashes at 2, 3 and 4 s each end
// within the quick time of the reload before, so they count as failures one to three. The third
// gives up, and from then on every call answers none.
TEST(WebProcessRecovery, ReloadsUntilTheProcessKeepsDyingRightAfterEachReload) {
    using R = RecoveryAction;
    struct Case {
        const char* name;
        std::vector<int> ended_at_ms;  // when the process was seen to end, from the start
        std::vector<RecoveryAction> expected;
    };
    // The last two rows pin the quick time at 10 s: a death 9,999 ms after a reload counts as
    // failed, and one at 10,000 ms does not.
    const Case cases[] = {
        {"one crash reloads", {60'000}, {R::reload}},
        {"crashes far apart always reload",
         {20'000, 40'000, 60'000, 80'000, 100'000},
         {R::reload, R::reload, R::reload, R::reload, R::reload}},
        {"three failed reloads in a row give up, then nothing more",
         {1'000, 2'000, 3'000, 4'000, 5'000, 60'000},
         {R::reload, R::reload, R::reload, R::give_up, R::none, R::none}},
        {"a reload that lived past the quick time resets the count",
         {1'000, 2'000, 3'000, 14'000, 15'000, 16'000, 17'000},
         {R::reload, R::reload, R::reload, R::reload, R::reload, R::reload, R::give_up}},
        {"just under the quick time still counts as failed",
         {0, 9'999, 19'998, 29'997},
         {R::reload, R::reload, R::reload, R::give_up}},
        {"exactly the quick time does not", {0, 10'000, 20'000, 30'000}, {R::reload, R::reload, R::reload, R::reload}},
    };
    for (const auto& c : cases) {
        WebProcessRecovery recovery;
        const auto start = WebProcessRecovery::Clock::time_point{} + std::chrono::hours(1);
        std::vector<RecoveryAction> got;
        for (const int ms : c.ended_at_ms) got.push_back(recovery.on_process_ended(start + std::chrono::milliseconds(ms)));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace brimly

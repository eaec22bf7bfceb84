/*
 * Turns a POSIX locale name into a language tag, falling back to en-US whenever the language or
 * territory part has the wrong shape, and picks which of the three locale variables names the
 * message language.
 */
#include "window/gtk/language_tag.hpp"

#include "common/ascii.hpp"

namespace brimly {

namespace {

bool all_of(std::string_view text, bool (*accept)(char)) {
    for (const char c : text) {
        if (!accept(c)) return false;
    }
    return true;
}

using ascii::is_alpha;
using ascii::is_digit;

}  // namespace

std::string language_tag_for_locale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]; codeset and modifier say nothing about the tag.
    locale = locale.substr(0, locale.find_first_of(".@"));
    // For example "sr_RS@latin" is cut to "sr_RS" above, giving language "sr" and territory "RS",
    // so the tag is "sr-RS".
    const std::size_t underscore = locale.find('_');
    const std::string_view language = locale.substr(0, underscore);
    const std::string_view territory =
        underscore == std::string_view::npos ? std::string_view() : locale.substr(underscore + 1);

    // "C" and "POSIX" fail here too: one letter, and five.
    if (language.size() < 2 || language.size() > 3 || !all_of(language, is_alpha)) {
        return std::string(FALLBACK_LANGUAGE_TAG);
    }
    // A region is two letters ("de_DE") or three digits ("es_419" gives "es-419").
    const bool region_ok = (territory.size() == 2 && all_of(territory, is_alpha)) ||
                           (territory.size() == 3 && all_of(territory, is_digit));
    // An underscore with nothing valid after it, as in "de_", falls back rather than giving "de".
    if (underscore != std::string_view::npos && !region_ok) return std::string(FALLBACK_LANGUAGE_TAG);

    std::string tag;
    // Case is normalized: "DE_de" becomes "de-DE".
    for (const char c : language) tag.push_back(ascii::lower(c));
    if (!territory.empty()) {
        tag.push_back('-');
        for (const char c : territory) tag.push_back(ascii::upper(c));
    }
    return tag;
}

std::string_view messages_locale(const char* lc_all, const char* lc_messages, const char* lang) {
    for (const char* name : {lc_all, lc_messages, lang}) {
        if (name != nullptr && *name != '\0') return name;
    }
    return {};
}

}  // namespace brimly

#pragma once

#include <string>
#include <string_view>

namespace brimly {

inline constexpr std::string_view FALLBACK_LANGUAGE_TAG = "en-US";

// A POSIX locale name as a BCP 47 language tag for the web view ("de_DE.UTF-8" -> "de-DE").
// The C and POSIX locales, an empty name and a name that gives no valid tag map to "en-US":
// the frontend rejects anything else with "invalid language tag" and never starts.
std::string language_tag_for_locale(std::string_view locale);

// The locale that names the user's message language: the first non-empty of LC_ALL,
// LC_MESSAGES and LANG, as POSIX orders them (each may be null).
std::string_view messages_locale(const char* lc_all, const char* lc_messages, const char* lang);

}  // namespace brimly

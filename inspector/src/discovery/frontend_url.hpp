#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimly {

inline constexpr char FRONTEND_ENVIRONMENT_VARIABLE[] = "BRIMLY_INSPECTOR_FRONTEND";
inline constexpr char WS_PLACEHOLDER[] = "{ws}";

// The template from BRIMLY_INSPECTOR_FRONTEND (when set and valid UTF-8), else the embedded default.
std::string compose_frontend_url(std::string_view ws_target);

// The same with the template given: every "{ws}" replaced left to right, replacements not rescanned.
std::string compose_frontend_url(const std::optional<std::string>& template_text, std::string_view ws_target);

}  // namespace brimly

#pragma once

#include <optional>
#include <string>
#include <string_view>

// The window's zoom, as Chrome's DevTools host does it: its keys step through Chrome's preset
// zoom factors between a quarter and five times, and the factor outlives the program in a file
// of its own (one number as text). The decisions here; a backend reads keys and writes the file.
namespace brimly {

inline constexpr double MIN_ZOOM = 0.25;
inline constexpr double MAX_ZOOM = 5.0;

// The next preset factor above (below) `current`; the bound itself at the bound.
double zoomed_in(double current);
double zoomed_out(double current);

// `factor` within the bounds; 1 for a value that is no finite number.
double bounded_zoom(double factor);

// The factor the saved text holds; none for text that is no number within the bounds (a file
// someone else wrote, half-written, or empty).
std::optional<double> parse_zoom(std::string_view text);
// The text to save for `factor`, which parse_zoom reads back as the same factor.
std::string zoom_text(double factor);

}  // namespace brimly

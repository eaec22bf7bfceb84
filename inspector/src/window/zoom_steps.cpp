#include "window/zoom_steps.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace brimly {

namespace {

// Chrome's preset zoom factors, in order.
constexpr std::array PRESETS = {0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0, 0.75, 0.8, 0.9, 1.0, 1.1,
                                1.25, 1.5,       1.75, 2.0,      2.5,  3.0, 4.0, 5.0};
// A factor this close to a preset is that preset: a saved 0.333333333 is a third.
constexpr double SAME = 1e-6;

}  // namespace

double zoomed_in(double current) {
    for (const double preset : PRESETS) {
        if (preset > current + SAME) return preset;
    }
    return MAX_ZOOM;
}

double zoomed_out(double current) {
    for (auto preset = PRESETS.rbegin(); preset != PRESETS.rend(); ++preset) {
        if (*preset < current - SAME) return *preset;
    }
    return MIN_ZOOM;
}

double bounded_zoom(double factor) {
    if (!std::isfinite(factor)) return 1.0;
    return factor < MIN_ZOOM ? MIN_ZOOM : factor > MAX_ZOOM ? MAX_ZOOM : factor;
}

std::optional<double> parse_zoom(std::string_view text) {
    // A file edited on Windows ends its line in CR LF.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    double factor = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), factor);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(factor) ||
        factor < MIN_ZOOM - SAME || factor > MAX_ZOOM + SAME) {
        return std::nullopt;
    }
    return bounded_zoom(factor);
}

std::string zoom_text(double factor) {
    std::array<char, 32> buffer{};
    // The shortest text that reads back as the same double.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), bounded_zoom(factor));
    if (error != std::errc{}) return "1\n";
    return std::string(buffer.data(), end) + "\n";
}

}  // namespace brimly

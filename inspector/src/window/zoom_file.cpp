#include "window/zoom_file.hpp"

#include "window/zoom_steps.hpp"

namespace brimly {

namespace {

// A saved factor is a short line; a file longer than this holds none.
constexpr std::size_t LONGEST_ZOOM_TEXT = 64;

}  // namespace

double read_saved_zoom(const std::filesystem::path& file) {
    const auto text = zoom_file_io::read_start(file, LONGEST_ZOOM_TEXT);
    if (!text || text->empty()) return 1.0;
    return parse_zoom(*text).value_or(1.0);
}

void save_zoom(const std::filesystem::path& file, double factor) {
    (void)zoom_file_io::replace(file, zoom_text(factor));
}

}  // namespace brimly

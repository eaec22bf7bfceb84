#include "editor_screen.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace brimly::test {

namespace {

// The line numbers are grey digits in a band of the editor's left edge; each line's number is
// found as a run of rows with ink in that band, so the line height and the editor's top are
// measured, not assumed.
constexpr int GUTTER_LEFT = 230;
constexpr int GUTTER_RIGHT = 266;
constexpr int EDITOR_TOP = 55;
constexpr int EDITOR_BOTTOM = 570;
// A point on each line right of its text (but inside the editor): blank unless the line is painted.
constexpr int LINE_BACKGROUND_X = 545;

// Ink of grey text, its smoothed edges included, on the editor's white. The numbers of lines
// without code (a comment, a TypeScript interface) are a paler grey whose thin strokes barely
// darken the white: taken for less, a "2" falls apart into several runs.
bool ink(std::uint32_t pixel) {
    return ((pixel >> 16) & 0xff) < 0xf0 && ((pixel >> 8) & 0xff) < 0xf0 && (pixel & 0xff) < 0xf0;
}

}  // namespace

std::vector<LineNumber> line_numbers(const Screenshot& shot, const WindowFrame& frame) {
    std::vector<LineNumber> found;
    int run_top = -1;
    int left = 0;
    int right = 0;
    for (int y = frame.y + EDITOR_TOP; y <= frame.y + EDITOR_BOTTOM && y < shot.height; ++y) {
        int row_left = -1;
        int row_right = -1;
        for (int x = frame.x + GUTTER_LEFT; x <= frame.x + GUTTER_RIGHT; ++x) {
            if (!ink(shot.at(x, y))) continue;
            if (row_left < 0) row_left = x;
            row_right = x;
        }
        if (row_left >= 0 && run_top < 0) {
            run_top = y;
            left = row_left;
            right = row_right;
        } else if (row_left >= 0) {
            left = std::min(left, row_left);
            right = std::max(right, row_right);
        } else if (run_top >= 0) {
            found.push_back({(left + right) / 2, (run_top + y - 1) / 2});
            run_top = -1;
        }
    }
    return found;
}

// The frontend paints the paused line's row yellow; every other row stays white there.
bool execution_line_at(const Screenshot& shot, const WindowFrame& frame, const LineNumber& line) {
    const std::uint32_t pixel = shot.at(frame.x + LINE_BACKGROUND_X, line.y);
    const int r = (pixel >> 16) & 0xff;
    const int g = (pixel >> 8) & 0xff;
    const int b = pixel & 0xff;
    return r >= 0xf0 && g >= 0xe0 && b <= 0xc8;
}

std::vector<LineNumber> open_with_quick_open(const std::string& display, const std::string& title,
                                             const WindowFrame& frame, const std::string& file_name,
                                             std::size_t line_count, std::chrono::milliseconds timeout) {
    std::vector<LineNumber> lines;
    eventually(
        [&] {
            send_keys(display, title, {"Control_L+p", "pause", "text:" + file_name, "pause", "Return"});
            return eventually(
                [&] {
                    const auto shot = take_screenshot(display);
                    if (shot) lines = line_numbers(*shot, frame);
                    return lines.size() == line_count;
                },
                std::chrono::seconds(10));
        },
        timeout);
    return lines;
}

std::string keep_screenshot(const std::optional<Screenshot>& shot, const std::string& name) {
    if (!shot) return "no screenshot";
    const std::string path = std::filesystem::temp_directory_path() / ("brimly_" + name + ".ppm");
    shot->save_ppm(path);
    return "screenshot: " + path;
}

long last_count(ChildProcess& process, const std::string& label) {
    const std::string& text = process.stderr_text();
    const std::size_t at = text.rfind(label);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + label.size());
}

bool count_stops(ChildProcess& process, const std::string& label, std::chrono::milliseconds timeout) {
    long seen = last_count(process, label);
    return eventually(
        [&] {
            const long now = last_count(process, label);
            if (now != seen) {
                seen = now;
                return false;
            }
            sleep(2);
            return last_count(process, label) == seen;
        },
        timeout);
}

}  // namespace brimly::test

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

std::vector<std::string> quick_open_keys(const std::string& file_name) {
    return {"Control_L+p", "pause", "text:" + file_name, "pause", "Return"};
}

OpenedScript open_with_quick_open(const std::string& display, const std::string& title, const WindowFrame& frame,
                                  const std::string& file_name, std::size_t line_count,
                                  std::chrono::milliseconds timeout, const std::string& screenshot_name) {
    OpenedScript opened;
    std::optional<Screenshot> shot;
    eventually(
        [&] {
            send_keys(display, title, quick_open_keys(file_name));
            return eventually(
                [&] {
                    shot = take_screenshot(display);
                    if (shot) opened.lines = line_numbers(*shot, frame);
                    return opened.lines.size() == line_count;
                },
                std::chrono::seconds(10));
        },
        timeout);
    if (opened.lines.size() != line_count) {
        opened.fault = file_name + " shows " + std::to_string(opened.lines.size()) + " line numbers, not " +
                       std::to_string(line_count) + "; " + keep_screenshot(shot, screenshot_name);
    }
    return opened;
}

std::string execution_line_fault(const std::string& display, const WindowFrame& frame,
                                 const std::vector<LineNumber>& lines, std::size_t line,
                                 const std::string& screenshot_name) {
    std::optional<Screenshot> shot;
    const bool painted = eventually(
        [&] {
            shot = take_screenshot(display);
            return shot && execution_line_at(*shot, frame, lines[line - 1]);
        },
        std::chrono::seconds(20));
    if (!shot) return "no screenshot";
    std::string fault = painted ? "" : "line " + std::to_string(line) + " is not painted as the paused line";
    for (std::size_t other = 1; other <= lines.size(); ++other) {
        if (other != line && execution_line_at(*shot, frame, lines[other - 1])) {
            fault += (fault.empty() ? "" : "; ") + ("line " + std::to_string(other) + " is painted too");
        }
    }
    return fault.empty() ? fault : fault + "; " + keep_screenshot(shot, screenshot_name);
}

std::string keep_screenshot(const std::optional<Screenshot>& shot, const std::string& name) {
    if (!shot) return "no screenshot";
    const std::string path = std::filesystem::temp_directory_path() / ("brimly_" + name + ".ppm");
    shot->save_ppm(path);
    return "screenshot: " + path;
}

}  // namespace brimly::test

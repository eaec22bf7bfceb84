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

namespace {

// The quick-open box, as the frontend draws it at the top of the 800-pixel-wide window: its prompt
// begins with the word "Open" in the accent blue, and each file it lists has an orange file icon
// at the left of its row.
constexpr int PROMPT_LEFT = 125;
constexpr int PROMPT_RIGHT = 165;
constexpr int PROMPT_TOP = 34;
constexpr int PROMPT_BOTTOM = 52;
constexpr int FIRST_ROW_ICON_LEFT = 128;
constexpr int FIRST_ROW_ICON_RIGHT = 146;
constexpr int FIRST_ROW_TOP = 74;
constexpr int FIRST_ROW_BOTTOM = 94;
constexpr int BOX_LEFT = 112;
constexpr int BOX_RIGHT = 688;
constexpr int BOX_BOTTOM = 342;
// Pixels of that colour a word or an icon has at the least; anti-aliased edges are not counted.
constexpr int MARK_PIXELS = 8;
// How long what the screen shows must stay the same to be what a key or a click meets.
constexpr std::chrono::seconds SETTLE_TIME{1};
// A breakpoint's marker: an arrow of the accent blue behind the line's number, from the gutter's
// left edge. (The pointer over a number only greys it.)
constexpr int MARKER_LEFT = 226;
constexpr int MARKER_RIGHT = 250;
constexpr int MARKER_PIXELS = 40;

int pixels_in(const Screenshot& shot, const WindowFrame& frame, int left, int right, int top, int bottom,
              bool (*matches)(int r, int g, int b)) {
    int count = 0;
    for (int y = frame.y + top; y < frame.y + bottom && y < shot.height; ++y) {
        for (int x = frame.x + left; x < frame.x + right && x < shot.width; ++x) {
            const std::uint32_t p = shot.at(x, y);
            if (matches((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff)) ++count;
        }
    }
    return count;
}

bool quick_open_shown(const Screenshot& shot, const WindowFrame& frame) {
    return pixels_in(shot, frame, PROMPT_LEFT, PROMPT_RIGHT, PROMPT_TOP, PROMPT_BOTTOM, [](int r, int g, int b) {
               return r < 0x40 && g > 0x40 && g < 0x80 && b > 0xb0;
           }) >= MARK_PIXELS;
}

bool quick_open_lists_a_file(const Screenshot& shot, const WindowFrame& frame) {
    return pixels_in(shot, frame, FIRST_ROW_ICON_LEFT, FIRST_ROW_ICON_RIGHT, FIRST_ROW_TOP, FIRST_ROW_BOTTOM,
                     [](int r, int g, int b) { return r > 0xd0 && g > 0x50 && g < 0x80 && b < 0x40; }) >= MARK_PIXELS;
}

// The part of the screen the quick-open box covers, to see when its list has stopped changing.
bool same_box(const Screenshot& a, const Screenshot& b, const WindowFrame& frame) {
    for (int y = frame.y + PROMPT_TOP; y < frame.y + BOX_BOTTOM && y < a.height; ++y) {
        for (int x = frame.x + BOX_LEFT; x < frame.x + BOX_RIGHT && x < a.width; ++x) {
            if (a.at(x, y) != b.at(x, y)) return false;
        }
    }
    return true;
}

}  // namespace

OpenedScript open_with_quick_open(const std::string& display, const std::string& title, const WindowFrame& frame,
                                  const std::string& file_name, std::size_t line_count,
                                  std::chrono::milliseconds timeout, const std::string& screenshot_name) {
    OpenedScript opened;
    std::optional<Screenshot> shot;
    const auto look = [&] {
        shot = take_screenshot(display);
        return shot.has_value();
    };
    const auto box_shown = [&] { return look() && quick_open_shown(*shot, frame); };
    // The script's lines where they stay: a row measured while the box goes or the editor lays
    // itself out is not where a click lands a moment later.
    std::vector<LineNumber> before;
    auto unchanged_since = std::chrono::steady_clock::now();
    const auto script_shown = [&] {
        if (!look()) return false;
        opened.lines = line_numbers(*shot, frame);
        if (quick_open_shown(*shot, frame) || opened.lines.size() != line_count) {
            before.clear();
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (opened.lines != before) {
            before = opened.lines;
            unchanged_since = now;
        }
        return now - unchanged_since >= SETTLE_TIME;
    };
    // Each step waits for what the screen shows before the next key: keys sent ahead of the box go
    // to the editor or nowhere, and a box left open holds what was typed into it. A step that sees
    // nothing within its wait is taken again from the start.
    eventually(
        [&] {
            if (script_shown()) return true;
            if (!box_shown()) {
                send_keys(display, title, {"Control_L+p"});
                if (!eventually(box_shown, STEP_TIMEOUT)) return false;
            }
            // Whatever the box holds is selected, so the name replaces it.
            send_keys(display, title, {"Control_L+a", "text:" + file_name});
            // The list filters as the files arrive and the letters are read: Enter once it shows
            // a file and has stayed the same for a second, or it opens what the list held a
            // moment before.
            std::optional<Screenshot> list_before;
            auto list_since = std::chrono::steady_clock::now();
            const bool settled = eventually(
                [&] {
                    if (!look() || !quick_open_lists_a_file(*shot, frame)) {
                        list_before.reset();
                        return false;
                    }
                    const auto now = std::chrono::steady_clock::now();
                    if (!list_before || !same_box(*list_before, *shot, frame)) {
                        list_before = shot;
                        list_since = now;
                    }
                    return now - list_since >= SETTLE_TIME;
                },
                STEP_TIMEOUT);
            if (!settled) return false;
            send_keys(display, title, {"Return"});
            return eventually(script_shown, STEP_TIMEOUT);
        },
        timeout);
    if (opened.lines.size() != line_count) {
        opened.fault = file_name + " shows " + std::to_string(opened.lines.size()) + " line numbers, not " +
                       std::to_string(line_count) + "; " + keep_screenshot(shot, screenshot_name);
    }
    return opened;
}

bool breakpoint_marked(const Screenshot& shot, const WindowFrame& frame, const LineNumber& line) {
    return pixels_in(shot, frame, MARKER_LEFT, MARKER_RIGHT, line.y - frame.y - 3, line.y - frame.y + 4,
                     [](int r, int g, int b) { return b > 0xe0 && r < 0x90 && b - r > 0x60 && g < b; }) >=
           MARKER_PIXELS;
}

std::string set_breakpoint_with_a_click(const std::string& display, const WindowFrame& frame, const LineNumber& line,
                                        const std::string& screenshot_name) {
    std::optional<Screenshot> shot;
    const auto marked = [&] {
        shot = take_screenshot(display);
        return shot && breakpoint_marked(*shot, frame, line);
    };
    // Clicked again only while no marker shows: a click that took effect would be undone.
    const bool set = eventually(
        [&] {
            if (marked()) return true;
            click_at(display, line.x, line.y);
            return eventually(marked, STEP_TIMEOUT);
        },
        2 * STEP_TIMEOUT);
    return set ? "" : "no breakpoint marker on the line at y " + std::to_string(line.y) + "; " +
                          keep_screenshot(shot, screenshot_name);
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
        STEP_TIMEOUT);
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
    const std::filesystem::path folder = screenshot_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder / (name + ".ppm");
    if (!shot->save_ppm(path)) return "screenshot not saved to " + path;
    return "screenshot: " + path;
}

}  // namespace brimly::test

#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The saved zoom factor's file (one number as text, see zoom_steps.hpp), read and written the same
// way on every platform. Where it lives is the backend's: each platform has its own folder for a
// user's data.
namespace brimly {

// The factor `file` holds; 1 when there is no file or it holds no factor within the bounds.
double read_saved_zoom(const std::filesystem::path& file);

// Best effort: a folder that cannot be written leaves the zoom for this run only. Folders on the
// way are made for the user alone; the file is written whole beside itself and renamed into
// place, so a crash never leaves half a number.
void save_zoom(const std::filesystem::path& file, double factor);

// One platform's side of the two (zoom_file_posix.cpp, zoom_file_windows.cpp). On POSIX every
// descriptor is close-on-exec: a web process started meanwhile must not inherit it.
namespace zoom_file_io {

// The first `most` bytes of `file`; none when it cannot be opened or read (on POSIX, a link is
// not followed).
std::optional<std::string> read_start(const std::filesystem::path& file, std::size_t most);

// `text` as the whole of `file`, its missing folders made first; false when a step fails, and
// then nothing half-written is left in the file's place.
bool replace(const std::filesystem::path& file, std::string_view text);

}  // namespace zoom_file_io

}  // namespace brimly

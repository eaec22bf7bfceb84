#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error_chain.hpp"

// The frontend's page reads source maps and the sources they name from the user's disk at file://
// addresses, as Chrome's DevTools for Node does. This is all it may reach: a regular file on a
// local disk, read whole and never written, up to a size cap. Everything else (directories,
// devices, pipes, other hosts, network, FUSE and virtual file systems, reserved device names on
// Windows, addresses with a query or fragment, gzip content) is refused, and the page sees a
// failed load.
namespace brimly {

// Large enough for the source maps of big bundles; beyond it a page could make the program hold
// any amount of memory.
inline constexpr std::uint64_t LOCAL_FILE_SIZE_CAP = 64ull * 1024 * 1024;

// How a file:// address becomes a path: "/home/a/b.ts", or "C:\a\b.ts" from "file:///C:/a/b.ts".
enum class PathStyle { posix, windows };

#ifdef _WIN32
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::windows;
#else
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::posix;
#endif

// The local path (UTF-8) that a file:// address names. The host must be empty or "localhost";
// percent escapes are decoded and must give UTF-8 without NUL; "." and ".." segments are resolved
// as a browser resolves them; an escaped path separator is refused rather than read as one.
Result<std::string> local_file_path(std::string_view address, PathStyle style);

// The bytes of the regular file at `path`, opened read-only; refused when the path does not end at
// a regular file or the file holds more than `cap` bytes. One implementation per platform.
// `admit`, when given, is asked with the file's size once the file is known to be readable and
// before its bytes are held: it may wait for room, and a no ends the read unread.
using ReadAdmission = std::function<bool(std::uint64_t size)>;
Result<std::string> read_local_file(const std::string& path, std::uint64_t cap = LOCAL_FILE_SIZE_CAP,
                                    const ReadAdmission& admit = {});

// Whether a path segment names a Windows device (CON, NUL, COM1, LPT¹ …, with any extension).
bool is_reserved_device_name(std::string_view segment);

// Both: what one request of the page gets. Gzip content is refused as well.
Result<std::string> read_local_file_address(std::string_view address, const ReadAdmission& admit = {});

// Whether bytes begin as a gzip stream does (1f 8b).
bool is_gzip(std::string_view bytes);

// Standard base64 with padding: how the bytes travel to the page, whatever they are.
std::string encode_base64(std::string_view bytes);
// The same at the end of `out`, without a copy in between.
void append_base64(std::string& out, std::string_view bytes);

}  // namespace brimly

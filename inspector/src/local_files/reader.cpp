// From a file:// address to the path it names, the same for every platform; the reading itself is
// reader_posix.cpp or reader_windows.cpp.
#include "local_files/reader.hpp"

#include <array>
#include <optional>
#include <vector>

#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace brimly {

namespace {

using ascii::equals_ignoring_case;
using ascii::hex_value;

// A URL's "." and ".." segments, in their escaped spellings too (a browser resolves "%2e" alike).
bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }
bool is_double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
           equals_ignoring_case(segment, "%2e%2e");
}

bool is_drive_letter(std::string_view segment) {
    return segment.size() == 2 && ascii::is_alpha(segment[0]) &&
           (segment[1] == ':' || segment[1] == '|');
}

// One segment with its escapes decoded; none when an escape is malformed or decodes to a byte a
// name cannot hold (NUL, a separator).
std::optional<std::string> decode_segment(std::string_view segment, PathStyle style) {
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        char c = segment[i];
        if (c == '%') {
            if (i + 2 >= segment.size()) return std::nullopt;
            const int high = hex_value(segment[i + 1]);
            const int low = hex_value(segment[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
            if (c == '/' || (style == PathStyle::windows && c == '\\')) return std::nullopt;
        }
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

}  // namespace

Result<std::string> local_file_path(std::string_view address, PathStyle style) {
    const auto refuse = [&](std::string_view why) {
        return fail("not a local file address: " + std::string(why));
    };
    constexpr std::string_view PREFIX = "file://";
    if (address.size() < PREFIX.size() || !equals_ignoring_case(address.substr(0, PREFIX.size()), PREFIX)) {
        return refuse("it does not begin with file://");
    }
    // A query or a fragment has no meaning for a file, and reading past one would name another.
    if (address.find_first_of("?#") != std::string_view::npos) return refuse("it has a query or a fragment");

    std::string rest(address.substr(PREFIX.size()));
    // Browsers read a backslash in a file address as a slash.
    for (char& c : rest) {
        if (c == '\\') c = '/';
    }
    const std::size_t path_start = rest.find('/');
    const std::string_view host = std::string_view(rest).substr(0, path_start);
    if (!host.empty() && !equals_ignoring_case(host, "localhost")) return refuse("it names another host");
    if (path_start == std::string::npos) return refuse("it has no path");

    // Segments after the leading slash, dots resolved.
    std::vector<std::string_view> segments;
    std::string_view path = std::string_view(rest).substr(path_start + 1);
    for (;;) {
        const std::size_t end = path.find('/');
        const std::string_view segment = path.substr(0, end);
        const bool last = end == std::string_view::npos;
        if (is_double_dot(segment)) {
            // Never above the root, nor above a drive.
            const bool at_drive = style == PathStyle::windows && segments.size() == 1 && is_drive_letter(segments[0]);
            if (!segments.empty() && !at_drive) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        if (last) break;
        path.remove_prefix(end + 1);
    }

    std::string result;
    std::size_t first = 0;
    if (style == PathStyle::windows) {
        if (segments.empty() || !is_drive_letter(segments[0])) return refuse("it names no drive");
        result.push_back(segments[0][0]);
        result.push_back(':');
        first = 1;
    }
    const char separator = style == PathStyle::windows ? '\\' : '/';
    if (first == segments.size()) result.push_back(separator);
    for (std::size_t i = first; i < segments.size(); ++i) {
        const auto decoded = decode_segment(segments[i], style);
        if (!decoded) return refuse("it has an escape that names no file");
        // A colon after the drive names an alternate stream of a file on Windows, not the file.
        if (style == PathStyle::windows && decoded->find(':') != std::string::npos) {
            return refuse("it names a stream of a file");
        }
        result.push_back(separator);
        result.append(*decoded);
    }
    if (!is_valid_utf8(result)) return refuse("its name is not UTF-8 text");
    return result;
}

Result<std::string> read_local_file_address(std::string_view address, const ReadAdmission& admit) {
    auto path = local_file_path(address, NATIVE_PATH_STYLE);
    if (!path) return fail(std::move(path.error()));
    auto bytes = read_local_file(*path, LOCAL_FILE_SIZE_CAP, admit);
    // The frontend unpacks a gzip answer itself, past every cap: a small file could take gigabytes.
    if (bytes && is_gzip(*bytes)) return fail("cannot read " + *path + ": gzip content is not read");
    return bytes;
}

bool is_gzip(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b;
}

bool is_reserved_device_name(std::string_view segment) {
    // The name before the first dot, blanks and dots at its end ignored: "CON", "con.txt",
    // "COM1 .js" all open the device.
    std::string_view stem = segment.substr(0, segment.find('.'));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
    std::string name;
    for (const char c : stem) name.push_back(ascii::upper(c));
    static constexpr std::array<std::string_view, 6> PLAIN = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const auto reserved : PLAIN) {
        if (name == reserved) return true;
    }
    // COM0–COM9 and LPT0–LPT9, and their superscript digits ¹ ² ³ (UTF-8 C2 B9, C2 B2, C2 B3).
    if (name.size() < 4 || (!name.starts_with("COM") && !name.starts_with("LPT"))) return false;
    const std::string_view digit = std::string_view(name).substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

void append_base64(std::string& out, std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(ALPHABET[n >> 18]);
        out.push_back(ALPHABET[(n >> 12) & 63]);
        out.push_back(ALPHABET[(n >> 6) & 63]);
        out.push_back(ALPHABET[n & 63]);
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        unsigned n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(ALPHABET[n >> 18]);
        out.push_back(ALPHABET[(n >> 12) & 63]);
        out.push_back(left == 2 ? ALPHABET[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
}

}  // namespace brimly

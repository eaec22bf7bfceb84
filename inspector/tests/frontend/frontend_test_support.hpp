/*
 * Helpers that read the files on disk the way the build step sees them, so tests can compare
 * bundle records against them. They give the raw bytes, their SHA-256 through OpenSSL's EVP
 * interface, and a parser for digests written out as hex. They also give the file times from Linux
 * statx, capped at SOURCE_DATE_EPOCH when the build defines one. files_under lists paths in the
 * "/"-joined form that lookup keys take.
 */
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace brimly::test {

inline std::vector<std::byte> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Binary mode keeps every byte as stored; a file that cannot be opened gives an empty vector.
    std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::byte> bytes(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<std::byte>(chars[i]);
    return bytes;
}

inline std::array<std::uint8_t, 32> sha256_of(std::span<const std::byte> bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    // For SHA-256 EVP_Digest writes 32 bytes, filling the array; the length it reports in size is
    // not used.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

inline std::array<std::uint8_t, 32> from_hex(std::string_view hex) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Byte i comes from the two digits at 2*i, so "e3" gives 0xe3 = 227; fewer than 64 digits
        // makes substr or stoi throw.
        out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return out;
}

inline bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) {
    // The size check comes first because std::equal with three iterators reads as many bytes from
    // b as a holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

struct FileTimes {
    std::uint64_t modified;
    std::optional<std::uint64_t> created;  // when the file system keeps it
};

// The times the build step records for `file`: its own, none later than the build's
// SOURCE_DATE_EPOCH when it had one.
inline FileTimes times_of(const std::filesystem::path& file) {
    // Zero-initialised, so any field statx leaves unfilled reads as 0; the birth time counts only
    // when stx_mask reports it.
    struct statx stx {};
    statx(AT_FDCWD, file.c_str(), 0, STATX_MTIME | STATX_BTIME, &stx);
    FileTimes times{static_cast<std::uint64_t>(stx.stx_mtime.tv_sec), std::nullopt};
    if (stx.stx_mask & STATX_BTIME) times.created = static_cast<std::uint64_t>(stx.stx_btime.tv_sec);
#ifdef BRIMLY_SOURCE_DATE_EPOCH
    // An empty macro counts as no epoch; with modified 500 and an epoch of 300, modified becomes
    // 300.
    if (constexpr std::string_view epoch = BRIMLY_SOURCE_DATE_EPOCH; !epoch.empty()) {
        const std::uint64_t limit = std::stoull(std::string(epoch));
        times.modified = std::min(times.modified, limit);
        if (times.created) times.created = std::min(*times.created, limit);
    }
#endif
    return times;
}

// Every regular file under root, as "/"-joined paths relative to it.
inline std::vector<std::string> files_under(const std::filesystem::path& root) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // generic_string joins with "/" on every platform; the iteration order is whatever the
        // directory iterator yields.
        if (entry.is_regular_file()) paths.push_back(entry.path().lexically_relative(root).generic_string());
    }
    return paths;
}

}  // namespace brimly::test

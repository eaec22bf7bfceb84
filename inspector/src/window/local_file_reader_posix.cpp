// Reading a local file for the frontend's page on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "window/local_file_reader.hpp"

namespace brimly {

namespace {

ErrorChain system_failure(const std::string& path, int code) {
    return ErrorChain::from_system_error(code).wrap("cannot read " + path);
}

}  // namespace

Result<std::string> read_local_file(const std::string& path, std::uint64_t cap) {
    // A symbolic link to a regular file is fine (build trees have them); what counts is where it
    // ends. Looked at before the open, since opening a device or a pipe can already act on it.
    struct stat before{};
    if (stat(path.c_str(), &before) != 0) return fail(system_failure(path, errno));
    if (!S_ISREG(before.st_mode)) return fail("cannot read " + path + ": not a regular file");

    // Non-blocking: should a pipe have taken the file's place meanwhile, the open does not wait
    // for a writer; the check below then refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(system_failure(path, errno));
    struct stat opened{};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
        opened.st_ino != before.st_ino) {
        close(fd);
        return fail("cannot read " + path + ": not a regular file");
    }
    const auto too_large = [&] {
        close(fd);
        return fail("cannot read " + path + ": larger than " + std::to_string(cap) + " bytes");
    };
    if (static_cast<std::uint64_t>(opened.st_size) > cap) return too_large();

    // The size is where reading starts, not a promise: a file may grow while it is read, and files
    // of /proc say 0. Reading stops one byte past the cap.
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(opened.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > cap) return too_large();
            const std::size_t grown = std::max<std::size_t>(bytes.size() * 2, 64 * 1024);
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(grown, cap + 1)));
        }
        const ssize_t got = read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            close(fd);
            return fail(system_failure(path, code));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    close(fd);
    if (filled > cap) return fail("cannot read " + path + ": larger than " + std::to_string(cap) + " bytes");
    bytes.resize(filled);
    return bytes;
}

}  // namespace brimly

// Reading a local file for the frontend's page on POSIX systems: regular files on local disks.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "local_files/capped_read.hpp"
#include "local_files/reader.hpp"
#include "local_files/mounts.hpp"

namespace brimly {

namespace {

// Symbolic links followed on the way, as the system's own limit.
constexpr int MOST_LINKS = 40;

ErrorChain system_failure(const std::string& path, int code) {
    return ErrorChain::from_system_error(code).wrap("cannot read " + path);
}

ErrorChain not_local(const std::string& path, std::string_view type) {
    return ErrorChain::from_message("cannot read " + path + ": not on a local disk (" + std::string(type) + ")");
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const noexcept { return fd_; }

private:
    int fd_;
};

std::vector<Mount> current_mounts() {
    // Close-on-exec, as every descriptor of the program: a process started meanwhile (WebKit's)
    // must not inherit it.
    const Descriptor file(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    std::string text;
    char chunk[16384];
    ssize_t got = 0;
    while (file.get() >= 0 && (got = read(file.get(), chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return parse_mountinfo(text);
}

// The file systems that fstatfs names for what is_local_disk_type refuses: the second look, on
// the open file, for a mount that appeared after the table was read.
bool is_local_disk_magic(long magic) {
    switch (static_cast<unsigned long>(magic) & 0xFFFFFFFFul) {
        case 0x9fa0:          // proc
        case 0x62656572:      // sysfs
        case 0x64626720:      // debugfs
        case 0x74726163:      // tracefs
        case 0x73636673:      // securityfs
        case 0x62656570:      // configfs
        case 0x27e0eb:        // cgroup
        case 0x63677270:      // cgroup2
        case 0x6165676C:      // pstore
        case 0xcafe4a11:      // bpf
        case 0xde5e81e4:      // efivarfs
        case 0x42494e4d:      // binfmt_misc
        case 0x1cd1:          // devpts
        case 0x19800202:      // mqueue
        case 0x0187:          // autofs
        case 0x65735546:      // fuse
        case 0x6969:          // nfs
        case 0x517B:          // smb
        case 0xFF534D42:      // cifs
        case 0xFE534D42:      // smb2
        case 0x01021997:      // 9p
        case 0x00c36400:      // ceph
        case 0x5346414F:      // afs
            return false;
        default:
            return true;
    }
}

// `path` with every symbolic link resolved, each step looked at in the mount table before it is
// touched: a file system that never answers is never asked.
Result<std::string> resolve_on_local_disks(const std::string& path) {
    const std::vector<Mount> mounts = current_mounts();
    std::vector<std::string> left;  // components still to walk, last first
    const auto push_components = [&](std::string_view text) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = std::min(text.find('/', start), text.size());
            if (end > start) parts.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        left.insert(left.end(), parts.rbegin(), parts.rend());
    };
    push_components(path);
    std::string resolved;  // "" is the root
    int links = 0;
    while (!left.empty()) {
        const std::string part = std::move(left.back());
        left.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            resolved.erase(resolved.empty() ? 0 : resolved.rfind('/'));
            continue;
        }
        const std::string candidate = resolved + "/" + part;
        if (const Mount* mount = mount_holding(candidate, mounts); mount != nullptr && !is_local_disk_type(mount->type)) {
            return fail(not_local(path, mount->type));
        }
        struct stat status{};
        if (lstat(candidate.c_str(), &status) != 0) return fail(system_failure(path, errno));
        if (!S_ISLNK(status.st_mode)) {
            resolved = candidate;
            continue;
        }
        if (++links > MOST_LINKS) return fail(system_failure(path, ELOOP));
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t length = readlink(candidate.c_str(), target.data(), target.size());
        if (length < 0) return fail(system_failure(path, errno));
        target.resize(static_cast<std::size_t>(length));
        if (target.starts_with('/')) resolved.clear();
        push_components(target);
    }
    return resolved.empty() ? std::string("/") : resolved;
}

}  // namespace

Result<std::string> read_local_file(const std::string& path, std::uint64_t cap, const ReadAdmission& admit) {
    // A symbolic link to a regular file is fine (build trees have them); what counts is where it
    // ends, and every file system on the way there.
    auto resolved = resolve_on_local_disks(path);
    if (!resolved) return fail(std::move(resolved.error()));
    struct stat before{};
    if (stat(resolved->c_str(), &before) != 0) return fail(system_failure(path, errno));
    // Looked at before the open, since opening a device or a pipe can already act on it.
    if (!S_ISREG(before.st_mode)) return fail("cannot read " + path + ": not a regular file");

    // Non-blocking: should a pipe have taken the file's place meanwhile, the open does not wait
    // for a writer; the checks below then refuse it. No link is followed any more.
    const Descriptor fd(open(resolved->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return fail(system_failure(path, errno));
    struct stat opened{};
    if (fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
        opened.st_ino != before.st_ino) {
        return fail("cannot read " + path + ": not a regular file");
    }
    struct statfs file_system{};
    if (fstatfs(fd.get(), &file_system) != 0) return fail(system_failure(path, errno));
    if (!is_local_disk_magic(static_cast<long>(file_system.f_type))) return fail(not_local(path, "its file system"));

    return read_capped(path, static_cast<std::uint64_t>(opened.st_size), cap, admit,
                       [&](char* buffer, std::size_t room) -> Result<std::size_t> {
                           for (;;) {
                               const ssize_t got = read(fd.get(), buffer, room);
                               if (got >= 0) return static_cast<std::size_t>(got);
                               if (errno != EINTR) return fail(system_failure(path, errno));
                           }
                       });
}

}  // namespace brimly

#include "common/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace brimly::private_folder {

namespace {

constexpr mode_t OTHERS = S_IRWXG | S_IRWXO;

// Read where the kernel shows it (Linux 4.7 on): asking umask() means setting it, which another
// thread creating a file at that moment would feel.
mode_t read_mask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = umask(S_IRWXG | S_IRWXO);
    umask(mask);
    return mask;
}

// Read while the program loads, before it changes the mask or starts a thread.
const mode_t USER_MASK = read_mask();

// Others' access taken from the entry open at `fd`, when the user owns it.
void tighten(int fd, const struct stat& status) {
    if (status.st_uid == geteuid() && (status.st_mode & OTHERS) != 0) fchmod(fd, status.st_mode & 07700);
}

// Every entry under the folder open at `folder` (which it closes), depth first. Entries are opened
// without following links, and only folders and plain files are opened at all (never a FIFO or a
// device); the folder itself is tightened before its entries are, so nobody else can swap one.
void tighten_below(int folder) {
    DIR* entries = fdopendir(folder);
    if (entries == nullptr) {
        close(folder);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat status{};
        if (fstatat(dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            const int below = openat(dirfd(entries), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0) continue;
            tighten(below, status);
            tighten_below(below);
        } else if (S_ISREG(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & OTHERS) != 0) {
            // A plain file under a folder now the user's alone: nothing can replace it meanwhile.
            fchmodat(dirfd(entries), entry->d_name, status.st_mode & 07700, 0);
        }
    }
    closedir(entries);
}

// `path` and its missing parents, each new one owner-only, as the XDG folders are meant to be.
Result<void> make_folder(const std::string& path) {
    if (mkdir(path.c_str(), S_IRWXU) == 0 || errno == EEXIST) return {};
    if (errno != ENOENT) return fail(ErrorChain::from_system_error(errno).wrap("cannot create \"" + path + "\""));
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
        return fail(ErrorChain::from_system_error(ENOENT).wrap("cannot create \"" + path + "\""));
    }
    if (auto parent = make_folder(path.substr(0, slash)); !parent) return parent;
    if (mkdir(path.c_str(), S_IRWXU) == 0 || errno == EEXIST) return {};
    return fail(ErrorChain::from_system_error(errno).wrap("cannot create \"" + path + "\""));
}

}  // namespace

Result<void> make_private(const std::string& path) {
    if (auto made = make_folder(path); !made) return made;
    const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return fail(ErrorChain::from_system_error(errno).wrap("cannot open \"" + path + "\""));
    struct stat status{};
    if (fstat(folder, &status) != 0 ||
        ((status.st_mode & OTHERS) != 0 && fchmod(folder, status.st_mode & 07700) != 0)) {
        const int code = errno;
        close(folder);
        return fail(ErrorChain::from_system_error(code).wrap("cannot make \"" + path + "\" private"));
    }
    // Below a folder that was private already nobody else reaches anything, whatever its mode:
    // a start walks the tree (WebKit's cache holds thousands of files) only after an older run
    // left the folder open.
    if ((status.st_mode & OTHERS) != 0) tighten_below(folder);
    else close(folder);
    return {};
}

void keep_new_files_private() { umask(USER_MASK | OTHERS); }

unsigned user_file_mask() { return USER_MASK; }

}  // namespace brimly::private_folder

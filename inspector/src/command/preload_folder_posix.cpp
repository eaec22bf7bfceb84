/*
 * Makes the preload's private folder on POSIX. It picks a base folder, creates a uniquely named
 * directory with mkdtemp, forces both modes past the umask, and writes the script. The
 * PreloadFolder built midway owns cleanup, so each failing step just returns and its destructor
 * removes what exists.
 */
#include "command/preload_folder.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brimly::command {

namespace {

std::string base_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or empty value is not used; the temporary folder is tried next, then /tmp if that
    // lookup fails.
    if (runtime != nullptr && runtime[0] == '/') return runtime;
    std::error_code ignored;
    auto temp = std::filesystem::temp_directory_path(ignored);
    return ignored || temp.empty() ? std::string("/tmp") : temp.string();
}

}  // namespace

void remove_preload_now(const char* script_path, const char* folder) noexcept {
    if (script_path != nullptr && script_path[0] != '\0') ::unlink(script_path);
    if (folder != nullptr && folder[0] != '\0') ::rmdir(folder);
}

Result<PreloadFolder> PreloadFolder::create(std::string_view script) {
    const std::string base = base_folder();
    std::string pattern = base;
    if (!pattern.ends_with('/')) pattern += '/';
    pattern += "brimly_inspector-XXXXXX";
    // mkdtemp rewrites the six X's in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        return fail(ErrorChain::from_system_error(errno).wrap("create a private folder in " + base));
    }
    std::string folder(name.data());
    std::string path = folder + "/node_preload.js";
    // From here the destructor tidies up whatever was made.
    PreloadFolder made(folder, "");
    // mkdtemp's 0700 and open's 0600 are both cut by the umask; set exactly what is meant.
    if (::chmod(folder.c_str(), 0700) != 0) {
        return fail(ErrorChain::from_system_error(errno).wrap("make " + folder + " private"));
    }
    // O_EXCL and O_NOFOLLOW refuse an existing file or a symlink at this path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(ErrorChain::from_system_error(errno).wrap("create " + path));
    // Set only after the open succeeds, so the destructor never unlinks a file this call did not
    // create.
    made.script_path_ = path;
    if (::fchmod(fd, 0600) != 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        ::close(fd);
        return fail(ErrorChain::from_system_error(error).wrap("make " + path + " private"));
    }
    // On success the FILE owns the descriptor and fclose closes it; on failure the descriptor is
    // closed by hand.
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return fail(ErrorChain::from_system_error(error).wrap("write " + path));
    }
    const bool whole = std::fwrite(script.data(), 1, script.size(), file) == script.size();
    if (std::fclose(file) != 0 || !whole) return fail(ErrorChain::from_system_error(errno).wrap("write " + path));
    return made;
}

}  // namespace brimly::command

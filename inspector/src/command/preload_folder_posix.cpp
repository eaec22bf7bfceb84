#include "command/preload_folder.hpp"

#include <cerrno>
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
    if (runtime != nullptr && runtime[0] == '/') return runtime;
    std::error_code ignored;
    auto temp = std::filesystem::temp_directory_path(ignored);
    return ignored || temp.empty() ? std::string("/tmp") : temp.string();
}

Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorChain::from_system_error(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(ErrorChain::from_system_error(errno).wrap("create " + path));
    made.script_path_ = path;
    auto written = ::fchmod(fd, 0600) == 0 ? write_all(fd, script) : fail(ErrorChain::from_system_error(errno));
    if (::close(fd) != 0 && written) written = fail(ErrorChain::from_system_error(errno));
    if (!written) return fail(std::move(written.error()).wrap("write " + path));
    return made;
}

PreloadFolder::PreloadFolder(PreloadFolder&& other) noexcept
    : folder_(std::move(other.folder_)), script_path_(std::move(other.script_path_)) {
    other.folder_.clear();
    other.script_path_.clear();
}

PreloadFolder::~PreloadFolder() { remove_preload_now(script_path_.c_str(), folder_.c_str()); }

}  // namespace brimly::command

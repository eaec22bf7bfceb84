// The program's side of the GTK backend: loads the GTK + WebKitGTK module when the window is
// opened, and only then. The module's file name, entry point and installed folder come from the
// build, which names the module with them.
#include <dlfcn.h>

#include <array>
#include <cerrno>
#include <string>
#include <unistd.h>

#include "window/window_backend.hpp"

namespace brimly {

namespace {

#if !defined(BRIMLY_WINDOW_MODULE_FILE) || !defined(BRIMLY_WINDOW_MODULE_ENTRY) || !defined(BRIMLY_WINDOW_MODULE_DIR)
#error "the build names the window module's file, entry point and installed folder"
#endif

constexpr char MODULE_NAME[] = BRIMLY_WINDOW_MODULE_FILE;
constexpr char ENTRY_POINT[] = BRIMLY_WINDOW_MODULE_ENTRY;
// Relative to the program's folder as installed (bin/).
constexpr char INSTALLED_FOLDER[] = "../" BRIMLY_WINDOW_MODULE_DIR "/";

// The program's own folder: the module is looked for beside the program (as built) and in
// ../<module folder> (as installed), by absolute path only, never through the search path.
Result<std::string> program_folder() {
    std::array<char, 4096> path{};
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n < 0) return fail(ErrorChain::from_system_error(errno).wrap("cannot find the program's own path"));
    std::string folder(path.data(), static_cast<std::size_t>(n));
    folder.erase(folder.rfind('/') + 1);
    return folder;
}

}  // namespace

// WebKitGTK's own messages say what is wrong; there is no runtime of its own to install.
const char WEBVIEW_FAILURE_MESSAGE[] = "failed to create webview";

Result<std::unique_ptr<WindowBackend>> make_window_backend() {
    auto folder = program_folder();
    if (!folder) return fail(std::move(folder.error()));
    const std::string candidates[] = {*folder + MODULE_NAME, *folder + INSTALLED_FOLDER + MODULE_NAME};
    std::string why;
    for (const std::string& path : candidates) {
        // Never closed: the backend's code runs until the process ends.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            if (why.empty()) why = ::dlerror();
            continue;
        }
        using Create = WindowBackend* (*)();
        const auto create = reinterpret_cast<Create>(::dlsym(module, ENTRY_POINT));
        if (create == nullptr) return fail("the window module " + path + " has no " + ENTRY_POINT);
        return std::unique_ptr<WindowBackend>(create());
    }
    return fail("cannot load the window module: " + why);
}

}  // namespace brimly

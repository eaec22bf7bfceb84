// Loads the GTK + WebKitGTK backend module when the window is opened, and only then.
#include <dlfcn.h>

#include <array>
#include <cerrno>
#include <string>
#include <unistd.h>

#include "window/window_backend.hpp"

namespace brimly {

namespace {

constexpr char MODULE_NAME[] = "libbrimly_inspector-gtk.so";
constexpr char ENTRY_POINT[] = "brimly_create_window_backend";

// The program's own folder: the module is looked for beside the program (as built) and in
// ../lib/brimly_inspector (as installed), by absolute path only, never through the search path.
Result<std::string> program_folder() {
    std::array<char, 4096> path{};
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n < 0) return fail(ErrorChain::from_system_error(errno).wrap("cannot find the program's own path"));
    std::string folder(path.data(), static_cast<std::size_t>(n));
    folder.erase(folder.rfind('/') + 1);
    return folder;
}

}  // namespace

Result<std::unique_ptr<WindowBackend>> make_window_backend() {
    auto folder = program_folder();
    if (!folder) return fail(std::move(folder.error()));
    const std::string candidates[] = {*folder + MODULE_NAME, *folder + "../lib/brimly_inspector/" + MODULE_NAME};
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

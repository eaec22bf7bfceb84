#pragma once

#include <string>
#include <string_view>

#include "common/error_chain.hpp"

// The preload written where only the user can read it, for as long as the command runs.
namespace brimly::command {

// The script every node process of the command loads (embedded from node_preload.js).
std::string_view node_preload_script() noexcept;

class PreloadFolder {
public:
    // A new folder of the program's own, private to the user (0700 on POSIX), under
    // $XDG_RUNTIME_DIR when it is set to an absolute path and else the temporary folder, holding
    // `script` as the file node_preload.js (0600 whatever the umask).
    static Result<PreloadFolder> create(std::string_view script);

    PreloadFolder(PreloadFolder&& other) noexcept;
    PreloadFolder& operator=(PreloadFolder&&) = delete;
    PreloadFolder(const PreloadFolder&) = delete;
    ~PreloadFolder();  // removes the file and the folder

    [[nodiscard]] const std::string& folder() const noexcept { return folder_; }
    [[nodiscard]] const std::string& script_path() const noexcept { return script_path_; }

private:
    PreloadFolder(std::string folder, std::string script_path)
        : folder_(std::move(folder)), script_path_(std::move(script_path)) {}
    std::string folder_;
    std::string script_path_;
};

// Removes the file and then the folder with system calls only: safe in a signal handler.
void remove_preload_now(const char* script_path, const char* folder) noexcept;

}  // namespace brimly::command

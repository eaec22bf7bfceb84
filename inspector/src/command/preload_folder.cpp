/*
 * Gives PreloadFolder its move and its cleanup; the destructor deletes the script and then its
 * folder.
 */
#include "command/preload_folder.hpp"

#include "embedded/node_preload.hpp"

namespace brimly::command {

std::string_view node_preload_script() noexcept { return NODE_PRELOAD_SCRIPT; }

PreloadFolder::PreloadFolder(PreloadFolder&& other) noexcept
    : folder_(std::move(other.folder_)), script_path_(std::move(other.script_path_)) {
    // Emptied paths turn the moved-from object's removal into a no-op, so the files are deleted by
    // one object alone.
    other.folder_.clear();
    other.script_path_.clear();
}

PreloadFolder::~PreloadFolder() { remove_preload_now(script_path_.c_str(), folder_.c_str()); }

}  // namespace brimly::command

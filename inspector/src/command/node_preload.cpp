/*
 * Hands out the preload script embedded at build time, as a view of static text.
 */
#include "command/preload_folder.hpp"
#include "embedded/node_preload.hpp"

namespace brimly::command {

std::string_view node_preload_script() noexcept { return NODE_PRELOAD_SCRIPT; }

}  // namespace brimly::command

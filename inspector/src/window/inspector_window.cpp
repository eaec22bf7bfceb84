#include "window/inspector_window.hpp"

namespace brimly {

ErrorChain open_inspector_window(const std::string&) {
    return ErrorChain::from_message("this build has no window backend yet; run with --print-url")
        .wrap("failed to create inspector window");
}

}  // namespace brimly

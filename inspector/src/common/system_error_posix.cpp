#include <cstring>
#include <string>

#include "common/error_chain.hpp"

namespace brimly {

std::string system_error_description(int code) {
    // The GNU strerror_r returns the text, possibly not in buf.
    char buf[256];
    const char* text = strerror_r(code, buf, sizeof buf);
    return text != nullptr ? std::string(text) : std::string("Unknown error");
}

}  // namespace brimly

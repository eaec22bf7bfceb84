#pragma once

#include <string>

// What the launcher prints on standard output for a target with the embedded frontend's address,
// spelt out here rather than built with the program's own functions, so a test can catch them.
namespace brimly::test {

// The ws target and devtools lines: what each re-attach of --follow prints.
inline std::string target_lines(const std::string& ws_target) {
    return "brimly_inspector: ws target  = " + ws_target +
           "\nbrimly_inspector: devtools   = http://devtools.localhost/js_app.html?ws=" + ws_target +
           "&experiments=true&v8only=true\n";
}

// All three lines of a successful discovery.
inline std::string console_lines(const std::string& ws_target) {
    return target_lines(ws_target) +
           "brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)\n";
}

}  // namespace brimly::test

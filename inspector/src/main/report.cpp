#include "main/report.hpp"

#include "common/process.hpp"

namespace brimly {

std::string error_report_text(const ErrorChain& chain) { return "Error: " + chain.render() + "\n"; }

void write_error_report(const ErrorChain& chain) { process::write_stderr(error_report_text(chain)); }

std::string console_line_ws_target(std::string_view ws_target) {
    std::string line = "brimly_inspector: ws target  = ";
    line.append(ws_target);
    line.push_back('\n');
    return line;
}

std::string console_line_devtools(std::string_view frontend_url) {
    std::string line = "brimly_inspector: devtools   = ";
    line.append(frontend_url);
    line.push_back('\n');
    return line;
}

}  // namespace brimly

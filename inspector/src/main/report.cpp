#include "main/report.hpp"

#include "common/process.hpp"
#include "common/text.hpp"

namespace brimly {

std::string error_report_text(const ErrorChain& chain) { return "Error: " + chain.render() + "\n"; }

// A report that cannot be written has nowhere else to go; the status says failure all the same.
void write_error_report(const ErrorChain& chain) { (void)process::write_stderr(error_report_text(chain)); }

std::string console_line_ws_target(std::string_view ws_target) {
    std::string line = "brimly_inspector: ws target  = ";
    line.append(escape_controls(ws_target, false));
    line.push_back('\n');
    return line;
}

std::string console_line_devtools(std::string_view frontend_url) {
    std::string line = "brimly_inspector: devtools   = ";
    line.append(escape_controls(frontend_url, false));
    line.push_back('\n');
    return line;
}

Result<void> write_console_lines(std::span<const std::string> lines) {
    for (const std::string& line : lines) {
        if (auto written = process::write_stdout(line); !written) {
            return fail(std::move(written.error()).wrap("failed to write to standard output"));
        }
    }
    return {};
}

}  // namespace brimly

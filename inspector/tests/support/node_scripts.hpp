#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "child_process.hpp"

// Scripts the window tests run in node, and reading what they write to standard error.
namespace brimly::test {

// Keeps beating ("beat N" every 100 ms) and keeps reaching a debugger statement: only an attached
// frontend that has enabled the Debugger domain stops the beat.
inline constexpr char PAUSING_SCRIPT[] = R"JS(
let beats = 0;
setInterval(() => console.error('beat ' + (++beats)), 100);
setInterval(function pauseHere() { debugger; }, 300);
)JS";

// Defines serve(answer) for a script that is also a page's web server: on a loopback port the
// system picks, it writes "report WHAT" for every request of /report?WHAT (how a page tells the
// test what it saw), leaves every request to answer(request, response), and writes
// "serving on PORT" once it listens.
inline constexpr char REPORT_SERVER[] = R"JS(
function serve(answer) {
  require('http').createServer((request, response) => {
    if (request.url.startsWith('/report?')) console.error('report ' + decodeURIComponent(request.url.slice(8)));
    answer(request, response);
  }).listen(0, '127.0.0.1', function () { console.error('serving on ' + this.address().port); });
}
)JS";

// The port serve() listens on, once the script has said it (STEP_TIMEOUT at most).
std::optional<std::string> served_port(ChildProcess& node);

// The number after the last `label` in the standard error of `process` (-1 before the first).
long last_count(ChildProcess& process, const std::string& label);

// The count after `label` stops and stays stopped for two seconds within `timeout`: the script that
// writes it is paused.
bool count_stops(ChildProcess& process, const std::string& label, std::chrono::milliseconds timeout);

// The same for the "beat N" lines of PAUSING_SCRIPT and the tests' other beating scripts.
inline long last_beat(ChildProcess& node) { return last_count(node, "beat "); }
inline bool beat_stops(ChildProcess& node, std::chrono::milliseconds timeout) {
    return count_stops(node, "beat ", timeout);
}

}  // namespace brimly::test

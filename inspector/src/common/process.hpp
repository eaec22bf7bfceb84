#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_chain.hpp"

// What the launcher needs from the process it runs in; one implementation per platform.
namespace brimly::process {

// The arguments after the program path, as raw text. The launcher checks them as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// The variable's value when it is set and is valid UTF-8; none otherwise.
std::optional<std::string> environment_utf8(const char* name);

// Write all bytes, or the system's error (a full disk, a closed pipe).
[[nodiscard]] Result<void> write_stdout(std::string_view text);
[[nodiscard]] Result<void> write_stderr(std::string_view text);

// Names the calling thread where the system shows thread names (ps -L, debuggers, profilers);
// the name is cut to what the system keeps (15 bytes on Linux). Failure is ignored.
void name_this_thread(const char* name);

// Raises the soft limit on open files to the hard one, where there are such limits: the desktop's
// usual 1,024 is few for a program whose web engine holds many, and whose hub any local user
// can make hold a few more. Called first thing in main; failure leaves the limit as it was.
void raise_open_file_limit();

}  // namespace brimly::process

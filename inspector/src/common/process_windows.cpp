// The process seam on Windows: the wide command line and environment, and standard streams that
// keep UTF-8 intact on a console as well as in a pipe.
#include "common/windows_api.hpp"
#include <shellapi.h>

#include <algorithm>
#include <string_view>

#include "common/error_chain.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "common/wide_text.hpp"

namespace brimly {

namespace process {

// argv from the C runtime is in the ANSI code page and loses what that page cannot hold, so the
// wide command line is read instead, split by the system's own rules.
std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return out;
    for (int i = 1; i < count; ++i) out.push_back(utf8_from_wide(wide[i]));
    LocalFree(wide);
    return out;
}

std::optional<std::string> environment_utf8(const char* name) {
    const std::wstring wide_name = wide_from_utf8(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        // 0 is both "unset" and "set to the empty text"; only the error code tells them apart.
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            value.clear();
            break;
        }
        if (n < value.size()) {
            value.resize(n);
            break;
        }
        value.resize(n);  // n is the size needed, terminator included
    }
    std::string text = utf8_from_wide(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

namespace {

Result<void> write_all(DWORD which, std::string_view text) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE) return fail(ErrorChain::from_system_error(static_cast<int>(GetLastError())));
    // No handle at all: a program started without a console has nowhere to write, as with NUL.
    if (handle == nullptr || text.empty()) return {};
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // A console takes UTF-16; bytes written to it would be read in the console's code page.
        const std::wstring wide = wide_from_utf8(text);
        std::wstring_view rest = wide;
        while (!rest.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
            DWORD written = 0;
            if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr)) {
                return fail(ErrorChain::from_system_error(static_cast<int>(GetLastError())));
            }
            if (written == 0) return fail(ErrorChain::from_system_error(ERROR_WRITE_FAULT));
            rest.remove_prefix(written);
        }
        return {};
    }
    while (!text.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), chunk, &written, nullptr)) {
            return fail(ErrorChain::from_system_error(static_cast<int>(GetLastError())));
        }
        if (written == 0) return fail(ErrorChain::from_system_error(ERROR_WRITE_FAULT));
        text.remove_prefix(written);
    }
    return {};
}

}  // namespace

Result<void> write_stdout(std::string_view text) { return write_all(STD_OUTPUT_HANDLE, text); }
Result<void> write_stderr(std::string_view text) { return write_all(STD_ERROR_HANDLE, text); }

void name_this_thread(const char* name) {
    // Looked up, not linked: Windows has it from 10 version 1607 on.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set != nullptr) set(GetCurrentThread(), wide_from_utf8(name).c_str());
}

// Windows has no such per-process limit on handles.
void raise_open_file_limit() {}

}  // namespace process
}  // namespace brimly

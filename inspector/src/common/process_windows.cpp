// The process seam on Windows: the wide command line and environment, and standard streams that
// keep UTF-8 intact on a console as well as in a pipe.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>  // the WSA error codes only; nothing here calls Winsock
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <string_view>

#include "common/error_chain.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "common/wide_text.hpp"

namespace brimly {

namespace {

void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// UTF-16 to UTF-8. An unpaired surrogate is kept as its own three-byte form, which no UTF-8
// check accepts: the text then fails the same test as a byte string that is not UTF-8 on Linux,
// instead of being quietly repaired with U+FFFD.
std::string utf8_from_wide(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(wide[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
            const char32_t next = static_cast<char16_t>(wide[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        append_code_point(out, unit);
    }
    return out;
}

// Wine has no text for many Winsock codes, so a report would end in a bare code. These read as
// Windows words them.
const char* fixed_description(int code) {
    switch (code) {
        case WSAEINTR: return "A blocking operation was interrupted by a call to WSACancelBlockingCall.";
        case WSAEACCES: return "An attempt was made to access a socket in a way forbidden by its access permissions.";
        case WSAENOTSOCK: return "An operation was attempted on something that is not a socket.";
        case WSAEWOULDBLOCK: return "A non-blocking socket operation could not be completed immediately.";
        case WSAEAFNOSUPPORT: return "An address incompatible with the requested protocol was used.";
        case WSAEADDRINUSE:
            return "Only one usage of each socket address (protocol/network address/port) is normally permitted.";
        case WSAEADDRNOTAVAIL: return "The requested address is not valid in its context.";
        case WSAENETDOWN: return "A socket operation encountered a dead network.";
        case WSAENETUNREACH: return "A socket operation was attempted to an unreachable network.";
        case WSAECONNABORTED: return "An established connection was aborted by the software in your host machine.";
        case WSAECONNRESET: return "An existing connection was forcibly closed by the remote host.";
        case WSAENOTCONN: return "A request to send or receive data was disallowed because the socket is not connected.";
        case WSAESHUTDOWN:
            return "A request to send or receive data was disallowed because the socket had already been shut down "
                   "in that direction with a previous shutdown call.";
        case WSAETIMEDOUT:
            return "A connection attempt failed because the connected party did not properly respond after a period "
                   "of time, or established connection failed because connected host has failed to respond.";
        case WSAECONNREFUSED: return "No connection could be made because the target machine actively refused it.";
        case WSAEHOSTUNREACH: return "A socket operation was attempted to an unreachable host.";
        case WSANOTINITIALISED: return "Either the application has not called WSAStartup, or WSAStartup failed.";
        case WSAHOST_NOT_FOUND: return "No such host is known.";
        case WSATRY_AGAIN:
            return "This is usually a temporary error during hostname resolution and means that the local server "
                   "did not receive a response from an authoritative server.";
        case WSANO_RECOVERY: return "A non-recoverable error occurred during a database lookup.";
        case WSANO_DATA: return "The requested name is valid, but no data of the requested type was found.";
        default: return nullptr;
    }
}

}  // namespace

std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string system_error_description(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) text = utf8_from_wide(std::wstring_view(buffer, length));
    if (buffer != nullptr) LocalFree(buffer);
    // The system ends its texts with a line break; its full stop stays.
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (last == std::string::npos) {
        const char* fixed = fixed_description(code);
        return fixed != nullptr ? fixed : "unknown error";
    }
    text.erase(last + 1);
    return text;
}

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

}  // namespace process
}  // namespace brimly

// System error texts on Windows: the system's own words, or Windows' wording where Wine has none.
#include "common/windows_api.hpp"
#include <winsock2.h>  // the WSA error codes only; nothing here calls Winsock

#include "common/error_chain.hpp"
#include "common/wide_text.hpp"

namespace brimly {

namespace {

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

}  // namespace brimly

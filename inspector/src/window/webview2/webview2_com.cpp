/*
 * Converts text between the SDK's UTF-16 and the program's UTF-8, copies text into COM task memory
 * as the SDK's getters hand it out, and turns a failing HRESULT into an ErrorChain.
 */
#include "window/webview2/webview2_com.hpp"

#include <cstdio>
#include <cstring>

namespace brimly::wv2 {

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // With no buffer, the first call returns the byte count needed. Zero means the conversion
    // failed, which gives an empty string.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

std::string take_string(LPWSTR text) {
    if (text == nullptr) return {};
    std::string out = narrow(text);
    // Freed even when the conversion gave nothing.
    CoTaskMemFree(text);
    return out;
}

LPWSTR co_task_copy(std::wstring_view text) {
    // One extra wchar_t holds the terminator; a failed allocation gives null.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
    copy[text.size()] = L'\0';
    return copy;
}

ErrorChain hresult_error(HRESULT code) {
    std::string message = system_error_description(static_cast<int>(code));
    char digits[32];
    std::snprintf(digits, sizeof digits, " (HRESULT 0x%08lX)", static_cast<unsigned long>(code));
    message.append(digits);
    return ErrorChain::from_message(std::move(message));
}

Result<void> check(HRESULT result, const char* what) {
    if (FAILED(result)) return fail(hresult_error(result).wrap(what));
    return {};
}

}  // namespace brimly::wv2

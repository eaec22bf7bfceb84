#include "window/webview2/clipboard.hpp"

#include <cstring>
#include <string>

#include "common/wide_text.hpp"

namespace brimly {

void put_text_on_clipboard(HWND owner, std::string_view text) {
    const std::wstring wide = wide_from_utf8(text);
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !(opened = OpenClipboard(owner) != FALSE); ++attempt) Sleep(5);
    if (!opened) return;
    EmptyClipboard();
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* target = memory != nullptr ? GlobalLock(memory) : nullptr;
    if (target != nullptr) {
        std::memcpy(target, wide.c_str(), bytes);
        GlobalUnlock(memory);
        // The clipboard owns the memory once it has taken it.
        if (SetClipboardData(CF_UNICODETEXT, memory) != nullptr) memory = nullptr;
    }
    if (memory != nullptr) GlobalFree(memory);
    CloseClipboard();
}

}  // namespace brimly

#pragma once

// The frontend's copies (window/page/clipboard_page.js) on the Win32 clipboard.
#include "common/windows_api.hpp"

#include <string_view>

namespace brimly {

// `text` (UTF-8) on the clipboard as CF_UNICODETEXT, `owner` holding it open. Best effort, as a
// copy in Chrome: a clipboard another program keeps open past a few tries is left as it was.
void put_text_on_clipboard(HWND owner, std::string_view text);

}  // namespace brimly

#pragma once

#include <string_view>

// Which documents the window's top level may show. Chrome's DevTools host shows only the frontend
// in its window: a file or text dropped on it, or a page's own navigation elsewhere, never
// replaces it. Here the same holds for every backend: the top level keeps to the frontend's own
// pages and to what the program itself asked the view to load.
namespace brimly {

// Whether a top-level load of `target` may replace the document shown. `program_address` is what
// the program last asked the view to load ("about:blank" for a page of its own); `scheme` the
// frontend's. Kept: the frontend's own documents as is_frontend_document() knows them, in either
// form (its reloads and other pages), and the program's own address. Refused: everything else, above all the
// file:// address a dropped file navigates to, and an address in dropped text.
bool keeps_top_level_load(std::string_view target, std::string_view program_address, std::string_view scheme);

}  // namespace brimly

#pragma once

// The names the embedded frontend is reached by, spelt here only: the scheme the web view serves
// it under (also the host label of the scheme's http:// form) and the document it starts at.
namespace brimly {

inline constexpr char FRONTEND_SCHEME[] = "devtools";
inline constexpr char FRONTEND_ENTRY_PAGE[] = "js_app.html";

}  // namespace brimly

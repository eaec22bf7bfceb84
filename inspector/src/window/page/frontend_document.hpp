#pragma once

#include <string_view>

// Which document is the embedded frontend's own: the one rule the page's bridge, its copies, the
// top level's navigations and the outside-request refusal all keep to, and the page scripts'
// prelude (frontend_document.js) says the same inside the page.
namespace brimly {

// Whether a document's address is a page of the embedded frontend: "http://<scheme>.<host>/…" or
// "<scheme>://<host>/…", no user part. What the page scripts recognise, and the least a message
// must come from.
bool is_frontend_document(std::string_view address, std::string_view scheme);

// Both forms of one frontend address compared as the native form ("http://devtools.localhost/x"
// and "devtools://localhost/x" are the same page); any other address compared as it is.
bool same_page_address(std::string_view a, std::string_view b, std::string_view scheme);

// The same rule as the page scripts use it: a script expression for a function of the scheme that
// says whether the frame it runs in is the frontend's own top-level page. frontend_page_scripts()
// hands it to every page script.
std::string_view frontend_document_prelude();

}  // namespace brimly

#pragma once

#include <optional>
#include <string>
#include <string_view>

// The frontend scheme has two address forms: the native one (devtools://localhost/...) and the
// form of a web view that serves custom schemes only under plain HTTP
// (http://devtools.localhost/...). Discovery composes the HTTP form; each web view maps to
// the form it serves.
namespace brimly {

// "http://{scheme}.rest" -> "{scheme}://rest"; none when the address has another form.
std::optional<std::string> native_scheme_address(std::string_view address, std::string_view scheme);

// Every "{scheme}://" replaced by "http://{scheme}." when the address's own scheme (the text
// before its first "://") is exactly `scheme`; otherwise the address unchanged.
std::string http_scheme_address(std::string_view address, std::string_view scheme);

}  // namespace brimly

#pragma once

#include "common/windows_api.hpp"
#include <objidl.h>

#include <cstddef>
#include <span>

#include "window/webview2/webview2_com.hpp"

namespace brimly::wv2 {

// A read-only IStream over bytes that outlive it (the bundle's, static data of the program):
// nothing is copied until a Read. The runtime reads replies on threads of its own, so every
// operation is safe from any thread and none waits: the position moves by compare-and-swap.
ComRef<IStream> make_borrowed_stream(std::span<const std::byte> bytes);

}  // namespace brimly::wv2

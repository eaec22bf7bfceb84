#pragma once

#include <webkit2/webkit2.h>

#include "frontend/asset_responder.hpp"

// The frontend scheme's replies, handed to WebKit.
namespace brimly {

// Finishes `request` with the reply, the body borrowed: it is static data of the program.
void finish_scheme_request(WebKitURISchemeRequest* request, const AssetReply& reply);

// A stream over a reply's bytes for WebKit to read. WebKit reads a scheme reply in pieces of at
// most 8 KiB and sends each piece to the web process as a message of its own; a message over
// 4 KiB travels through a shared memory mapping made and unmapped for it, which costs more than
// the copy. This stream hands out pieces that fit in a message sent inline.
GInputStream* reply_stream(GBytes* bytes);

}  // namespace brimly

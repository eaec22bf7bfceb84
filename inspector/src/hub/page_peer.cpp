/*
 * Runs the page's WebSocket opening handshake and calls the owner back only if it succeeds.
 */
#include "hub/page_peer.hpp"

namespace brimly::hub {

void PagePeer::open(std::function<void()> opened) {
    opened_ = std::move(opened);
    auto self = std::static_pointer_cast<PagePeer>(shared_from_this());
    socket().accept([self](error_code ec) { self->on_accept(ec); });
}

void PagePeer::on_accept(error_code ec) {
    // Moved out, so it runs at most once.
    auto opened = std::move(opened_);
    if (!ec && opened) opened();
}

}  // namespace brimly::hub

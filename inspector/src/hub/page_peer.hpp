#pragma once

#include <functional>
#include <memory>

#include "hub/peer.hpp"

// The frontend page's WebSocket, once its upgrade request has passed the checks: answers the
// upgrade, then carries messages as any peer.
namespace brimly::hub {

class PagePeer final : public Peer {
public:
    PagePeer(std::unique_ptr<WebSocket> socket, std::size_t max_queued) : Peer(std::move(socket), max_queued) {}

    // `opened` when the opening handshake has ended well; a failed one ends this peer unseen.
    void open(std::function<void()> opened);

private:
    void on_accept(error_code ec);

    std::function<void()> opened_;
};

}  // namespace brimly::hub

#include "hub/private_socket.hpp"

#include "common/windows_api.hpp"

// Windows: a socket is inherited by a child started to inherit handles (as a command after --
// is, for its standard streams). Asio opens and accepts inheritable sockets, so each is marked
// at once; a child started in the moment between keeps a copy.
namespace brimly::hub {

namespace {

template <typename Socket>
void keep_from_children(Socket& socket) {
    const SOCKET native = socket.native_handle();
    SetHandleInformation(reinterpret_cast<HANDLE>(native), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

error_code open_private(tcp::acceptor& acceptor, const tcp& protocol) {
    error_code ec;
    acceptor.open(protocol, ec);
    if (!ec) keep_from_children(acceptor);
    return ec;
}

error_code open_private(tcp::socket& socket, const tcp& protocol) {
    error_code ec;
    socket.open(protocol, ec);
    if (!ec) keep_from_children(socket);
    return ec;
}

void accept_private(tcp::acceptor& acceptor, std::function<void(error_code, tcp::socket)> accepted) {
    acceptor.async_accept([accepted = std::move(accepted)](error_code ec, tcp::socket socket) {
        if (!ec) keep_from_children(socket);
        accepted(ec, std::move(socket));
    });
}

}  // namespace brimly::hub

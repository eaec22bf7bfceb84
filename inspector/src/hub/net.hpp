#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

// What the hub's network files share of Asio, and no more: Beast's templates are instantiated in
// websocket.cpp alone and Asio itself is compiled once (boost_src.cpp), so an edit of the hub's
// logic rebuilds in seconds.
namespace brimly::hub {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

}  // namespace brimly::hub

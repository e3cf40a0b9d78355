// How the bridge's listening socket claims its port, per platform. On POSIX
// systems SO_REUSEADDR only lets a restarted server bind while old
// connections linger (a listening port stays refused). On Windows the same
// option would let a second socket bind a port that is in use, so the port
// is claimed with SO_EXCLUSIVEADDRUSE: a taken port 20730 fails to bind.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace orvane::web {

// Call after open() and before bind().
void ClaimListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace orvane::web

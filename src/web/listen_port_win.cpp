/*
 * Asks Windows for exclusive use of the port through an Asio option type built for
 * SO_EXCLUSIVEADDRUSE, reporting into ec.
 */
#include "web/listen_port.h"

#include <winsock2.h>

namespace orvane::web {

void ClaimListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  using ExclusiveAddressUse = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(ExclusiveAddressUse(true), ec);
}

}  // namespace orvane::web

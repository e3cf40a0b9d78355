/*
 * Sets SO_REUSEADDR on the acceptor and leaves any failure in ec.
 */
#include "web/listen_port.h"

namespace orvane::web {

void ClaimListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

}  // namespace orvane::web

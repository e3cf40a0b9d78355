// A second handle to an open socket, so that the sender and the listener of
// a discovery run each own an Asio socket object on their own thread while
// both use the one bound socket. Each platform has its own file.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

namespace orvane::discovery {

using NativeSocket = boost::asio::ip::udp::socket::native_handle_type;

// The new handle, or sets ec.
NativeSocket DuplicateSocket(NativeSocket socket, boost::system::error_code& ec);

// Closes a handle that DuplicateSocket returned and no Asio object owns.
void CloseDuplicate(NativeSocket socket);

}  // namespace orvane::discovery

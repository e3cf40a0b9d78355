// A second handle for sending beside a bound UDP socket, so that the sender
// and the listener of a discovery run each own an Asio socket object on
// their own thread. POSIX: the same socket through a duplicated descriptor.
// Windows: a socket of its own bound to the same address and port with
// address reuse (see socket_dup_win.cpp).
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

// Sockets the program opens stay its own: processes it starts (the window's
// web engine runs as child processes) must not get copies. A copy held by a
// child keeps the bridge's port bound after the program ends, so the next
// start cannot listen there.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace orvane::platform {

// The same type for TCP and UDP sockets and acceptors.
using NativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// False when the system refused (the socket stays usable either way).
bool KeepFromChildProcesses(NativeSocket socket);

}  // namespace orvane::platform

// Windows sockets are not descriptors, and a socket handle duplicated with
// WSADuplicateSocket shares the original's completion port, which a second
// io_context cannot take over. The sender therefore gets a socket of its own,
// bound with address reuse to the same address and port as the original, so
// that its datagrams carry the same source port.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "discovery/socket_dup.h"
#include "platform/no_inherit.h"

namespace orvane::discovery {

NativeSocket DuplicateSocket(NativeSocket socket, boost::system::error_code& ec) {
  auto fail = [&ec](SOCKET s) {
    ec = boost::system::error_code(WSAGetLastError(), boost::system::system_category());
    if (s != INVALID_SOCKET) ::closesocket(s);
    return INVALID_SOCKET;
  };
  sockaddr_storage local{};
  int length = sizeof local;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return fail(INVALID_SOCKET);
  SOCKET copy = WSASocketW(local.ss_family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (copy == INVALID_SOCKET) return fail(copy);
  platform::KeepFromChildProcesses(copy);
  BOOL on = TRUE;
  if (::setsockopt(copy, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return fail(copy);
  }
  if (::bind(copy, reinterpret_cast<const sockaddr*>(&local), length) != 0) return fail(copy);
  return copy;
}

void CloseDuplicate(NativeSocket socket) {
  ::closesocket(socket);
}

}  // namespace orvane::discovery

// Windows sockets are not descriptors: the duplicate comes from the socket's
// protocol information, opened again in this process.
#include <winsock2.h>

#include "discovery/socket_dup.h"

namespace orvane::discovery {

NativeSocket DuplicateSocket(NativeSocket socket, boost::system::error_code& ec) {
  WSAPROTOCOL_INFOW info{};
  if (WSADuplicateSocketW(socket, GetCurrentProcessId(), &info) != 0) {
    ec = boost::system::error_code(WSAGetLastError(), boost::system::system_category());
    return INVALID_SOCKET;
  }
  SOCKET copy = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, WSA_FLAG_OVERLAPPED);
  if (copy == INVALID_SOCKET) ec = boost::system::error_code(WSAGetLastError(), boost::system::system_category());
  return copy;
}

void CloseDuplicate(NativeSocket socket) { ::closesocket(socket); }

}  // namespace orvane::discovery

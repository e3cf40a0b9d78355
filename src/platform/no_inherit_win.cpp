#include <winsock2.h>
#include <windows.h>

#include "platform/no_inherit.h"

namespace orvane::platform {

// Sockets are handles, inheritable unless told otherwise.
bool KeepFromChildProcesses(NativeSocket socket) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a SOCKET is a handle kept as an integer
  return ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), HANDLE_FLAG_INHERIT,
                                0) != 0;
}

}  // namespace orvane::platform

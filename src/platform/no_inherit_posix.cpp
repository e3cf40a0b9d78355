/*
 * Adds close-on-exec to the descriptor's existing flags, so a child loses it when it executes a
 * program.
 */
#include <fcntl.h>

#include "platform/no_inherit.h"

namespace orvane::platform {

bool KeepFromChildProcesses(NativeSocket socket) {
  const int flags = ::fcntl(socket, F_GETFD);
  return flags >= 0 && ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace orvane::platform

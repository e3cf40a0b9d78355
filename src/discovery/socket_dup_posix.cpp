#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "discovery/socket_dup.h"

namespace orvane::discovery {

NativeSocket DuplicateSocket(NativeSocket socket, boost::system::error_code& ec) {
  // Not inherited by child processes, like the original.
  int fd = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) ec = boost::system::error_code(errno, boost::system::system_category());
  return fd;
}

void CloseDuplicate(NativeSocket socket) {
  ::close(socket);
}

}  // namespace orvane::discovery

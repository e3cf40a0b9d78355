/*
 * Pushes a whole text out through write(), going on after partial writes.
 */
#include <unistd.h>

#include <cerrno>

#include "log/output.h"

namespace orvane::log {

int WriteFully(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing ends the loop, which could otherwise spin forever.
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

void WriteAll(int fd, std::string_view bytes) {
  WriteFully(fd, bytes);
}

}  // namespace orvane::log

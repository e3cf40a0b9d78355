// Random bytes from the kernel's CSPRNG.
#include <sys/random.h>

#include <cerrno>

#include "web/bridge_token.h"

namespace orvane::web {

bool FillRandom(unsigned char* bytes, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    // getrandom may deliver fewer bytes than asked, so got advances by what arrived; a call
    // interrupted by a signal is repeated.
    ssize_t n = ::getrandom(bytes + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace orvane::web

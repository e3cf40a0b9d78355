#include <sys/resource.h>

#include <csignal>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/process_setup.h"

namespace orvane::app {
namespace {

// The bridge holds a socket per connection: the soft limit on open files is
// raised to the hard one, so that limit is never the bridge's.
void raiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

void PrepareProcess() {
  // A closed pipe on standard output or error must not kill the program.
  std::signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();
#ifdef __GLIBC__
  // Large envelopes (log chunks of up to 4 MiB, shared by every client's
  // queue) come from their own mappings and go back to the system when the
  // last client lets go of them; a fixed threshold also stops glibc from
  // raising it after the first such block is freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace orvane::app

#include <csignal>

#include "app/process_setup.h"

namespace orvane::app {

// A closed pipe on standard output or error must not kill the program.
void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace orvane::app

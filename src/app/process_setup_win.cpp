// Windows has no SIGPIPE: a write to a closed pipe fails with an error that
// the writers drop. Nor has it a soft limit on open sockets to raise, or
// glibc's allocator to tune. Nothing else is needed here: the log and the
// request log write UTF-8 bytes through log::WriteAll, which talks to a
// console in UTF-16.
#include "app/process_setup.h"

namespace orvane::app {

void PrepareProcess() {}

}  // namespace orvane::app

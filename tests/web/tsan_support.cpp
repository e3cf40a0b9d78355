// Suppressions that this test program's ThreadSanitizer runtime reads at
// start: the agent tests drive the system's uninstrumented gRPC libraries.
#include "rpc/tsan_suppressions.h"

extern "C" const char* __tsan_default_suppressions() { return ORVANE_TSAN_RUNTIME_SUPPRESSIONS; }

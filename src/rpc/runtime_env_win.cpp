#include <windows.h>

#include <cstdlib>

#include "rpc/runtime_env.h"

namespace orvane::rpc {

// Both copies of the environment: the C runtime's (getenv) and the
// system's (GetEnvironmentVariable), whichever the runtime reads.
void SetRuntimeEnv(const char* name, const char* value) {
  ::_putenv_s(name, value);
  ::SetEnvironmentVariableA(name, value);
}

}  // namespace orvane::rpc

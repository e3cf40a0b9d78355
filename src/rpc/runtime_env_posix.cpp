/*
 * Sets a process environment variable through POSIX setenv, replacing any existing value.
 */
#include <cstdlib>

#include "rpc/runtime_env.h"

namespace orvane::rpc {

void SetRuntimeEnv(const char* name, const char* value) {
  ::setenv(name, value, 1);
}

}  // namespace orvane::rpc

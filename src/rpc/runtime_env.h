// Setting a variable of the process's environment before the gRPC runtime
// reads it. Each platform has its own file.
#pragma once

namespace orvane::rpc {

// Sets (or replaces) name=value for this process.
void SetRuntimeEnv(const char* name, const char* value);

}  // namespace orvane::rpc

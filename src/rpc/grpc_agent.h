// An agent connection over gRPC: one channel, watched through its state,
// and the generated client stub on it.
#pragma once

#include <memory>
#include <string>

#include "rpc/agent_stub.h"

namespace orvane::rpc {

// Dials the target (connecting at once, not on the first call).
Dialled DialGrpc(const std::string& target);

}  // namespace orvane::rpc

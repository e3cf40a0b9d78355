// The agent calls over gRPC: one channel and the generated client stub.
#pragma once

#include <memory>
#include <string>

#include "rpc/agent_stub.h"

namespace orvane::rpc {

// Dials the target (connecting at once, not on the first call).
std::shared_ptr<AgentStub> DialGrpc(const std::string& target);

}  // namespace orvane::rpc

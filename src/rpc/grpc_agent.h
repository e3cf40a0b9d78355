// An agent connection over gRPC: one channel and the calls made on it, on
// the completion queue of the link's loop.
#pragma once

#include <string>

#include "rpc/agent_stub.h"

namespace orvane::rpc {

// Dials the target (connecting at once, not on the first call).
Dialled DialGrpc(const std::string& target, LinkLoop& loop);

}  // namespace orvane::rpc

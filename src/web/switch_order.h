// Keeps the reply to "connect" in its place among the agent's data on its
// way to the page, which cannot tell one agent's envelopes from another's.
//
// What the pollers queue carries the generation of the agent connection it
// was read from (rpc::AgentLink counts its Connects). The fan-in hands
// envelopes to the hub only through HandOff, which, under one lock, drops
// those of an earlier generation than the link's and puts the rest into the
// hub's inbox. A switch (Connect and the hand-off of its reply) runs under
// the same lock. The inbox is first in, first out, so every client sees:
//   - everything handed over before the switch, then the reply;
//   - after the reply, nothing read from the agent it replaced (whatever
//     was still queued or inside the fan-in is dropped at HandOff).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "web/commands.h"
#include "web/hub.h"

namespace orvane::web {

// An envelope with the generation of the agent connection its data came
// from; kNotFromAgent for envelopes that no switch makes stale (discovery).
struct StampedEnvelope {
  Envelope envelope;
  std::uint64_t generation = 0;
};
inline constexpr std::uint64_t kNotFromAgent = std::numeric_limits<std::uint64_t>::max();

class SwitchOrder {
 public:
  SwitchOrder(std::shared_ptr<Hub> hub, std::shared_ptr<AgentPort> agent);

  // Hands the envelopes still current to the hub, in order, waiting while
  // its inbox is full; false when they were not all taken (the hub stopped,
  // or stop was requested).
  bool HandOff(std::vector<StampedEnvelope> envelopes, std::stop_token stop);

  // Runs a switch: the Connect and the hand-off of its reply to the hub
  // must both happen inside it.
  void Switch(const std::function<void()>& connectAndReply);

 private:
  std::mutex mu_;
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<AgentPort> agent_;
};

}  // namespace orvane::web

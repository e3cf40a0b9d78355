#include "web/switch_order.h"

namespace orvane::web {

SwitchOrder::SwitchOrder(std::shared_ptr<Hub> hub, std::shared_ptr<AgentPort> agent)
    : hub_(std::move(hub)), agent_(std::move(agent)) {}

bool SwitchOrder::HandOff(std::vector<StampedEnvelope> envelopes, std::stop_token stop) {
  std::vector<Envelope> current;
  current.reserve(envelopes.size());
  // The hub's inbox is drained by the network thread, which never takes this
  // lock: waiting for room while holding it cannot stall the drain.
  std::lock_guard lock(mu_);
  const std::uint64_t generation = agent_->Generation();
  for (StampedEnvelope& e : envelopes) {
    if (e.generation != kNotFromAgent && e.generation < generation) continue;  // the left agent's
    current.push_back(std::move(e.envelope));
  }
  if (current.empty()) return true;
  return hub_->BroadcastAll(std::move(current), stop);
}

void SwitchOrder::Switch(const std::function<void()>& connectAndReply) {
  std::lock_guard lock(mu_);
  connectAndReply();
}

}  // namespace orvane::web

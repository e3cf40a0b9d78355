#include "web/switch_order.h"

#include <algorithm>

namespace orvane::web {

void EnvelopeBatch::DropOlderThan(std::uint64_t current) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < envelopes_.size(); ++i) {
    if (generations_[i] != kNotFromAgent && generations_[i] < current) continue;  // the left agent's
    envelopes_[kept] = std::move(envelopes_[i]);
    generations_[kept] = generations_[i];
    ++kept;
  }
  envelopes_.resize(kept);
  generations_.resize(kept);
  oldest_ = kept == 0 ? kNotFromAgent : *std::min_element(generations_.begin(), generations_.end());
}

SwitchOrder::SwitchOrder(std::shared_ptr<Hub> hub, std::shared_ptr<AgentPort> agent)
    : hub_(std::move(hub)), agent_(std::move(agent)) {}

bool SwitchOrder::HandOff(EnvelopeBatch& batch, const std::stop_token& stop) {
  // One look at the link per run: only a run that holds data older than the
  // current connection (a switch came while it was on its way) is filtered.
  if (const std::uint64_t generation = agent_->Generation(); batch.Oldest() < generation) {
    batch.DropOlderThan(generation);
  }
  if (batch.Empty()) return true;
  return hub_->BroadcastAll(batch.Envelopes(), stop);
}

}  // namespace orvane::web

// Keeps the reply to "connect" in its place among the agent's data on its
// way to the page, which cannot tell one agent's envelopes from another's.
//
// What the pollers queue carries the generation of the agent connection it
// was read from (rpc::AgentLink counts its Connects). The fan-in is the one
// task that hands envelopes to the hub, always through HandOff, which drops
// those of an earlier generation than the link's and puts the rest into the
// hub's inbox; it also carries out every "connect", between two hand-offs,
// and puts the reply at the head of the next run. The inbox is first in,
// first out, so every client sees:
//   - everything handed over before the switch, then the reply;
//   - after the reply, nothing read from the agent it replaced (whatever
//     was still queued or inside the fan-in is dropped at HandOff).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stop_token>
#include <vector>

#include "web/commands.h"
#include "web/hub.h"

namespace orvane::web {

// The generation of envelopes that no switch makes stale (discovery).
inline constexpr std::uint64_t kNotFromAgent = std::numeric_limits<std::uint64_t>::max();

// A run of envelopes in the order they go out, each with the generation of
// the agent connection its data came from. The fan-in fills one and reuses
// it, so handing over a run allocates nothing of its own.
class EnvelopeBatch {
 public:
  void Add(Envelope envelope, std::uint64_t generation) {
    envelopes_.push_back(std::move(envelope));
    generations_.push_back(generation);
    oldest_ = std::min(oldest_, generation);
  }
  // Drops, keeping the order of the rest, the envelopes of a generation
  // before current.
  void DropOlderThan(std::uint64_t current);
  void Clear() {
    envelopes_.clear();
    generations_.clear();
    oldest_ = kNotFromAgent;
  }
  bool Empty() const { return envelopes_.empty(); }
  std::size_t Size() const { return envelopes_.size(); }
  std::uint64_t Oldest() const { return oldest_; }
  // The envelopes, for the hub to move out of, and their generations.
  std::vector<Envelope>& Envelopes() { return envelopes_; }
  const std::vector<std::uint64_t>& Generations() const { return generations_; }

 private:
  std::vector<Envelope> envelopes_;
  std::vector<std::uint64_t> generations_;
  std::uint64_t oldest_ = kNotFromAgent;
};

class SwitchOrder {
 public:
  SwitchOrder(std::shared_ptr<Hub> hub, std::shared_ptr<AgentPort> agent);

  // The fan-in's thread: hands the envelopes still current to the hub, in
  // order, waiting while its inbox is full; false when they were not all
  // taken (the hub stopped, or stop was requested). The batch's envelopes
  // are moved out; the caller clears it.
  bool HandOff(EnvelopeBatch& batch, const std::stop_token& stop);

 private:
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<AgentPort> agent_;
};

}  // namespace orvane::web

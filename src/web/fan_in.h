// The fan-in: turns what the agent link and LAN discovery produce into
// envelopes, encodes each once and hands it to the hub.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "records/bounded_queue.h"
#include "records/queues.h"
#include "discovery/peer_table.h"
#include "web/commands.h"
#include "web/message.h"
#include "web/switch_order.h"

namespace orvane::web {

// The envelope for each source; success is always false.
Message StatsMessage(const records::OrvaneStats& stats);
Message LogMessage(const records::LogEntry& entry);
Message VNodeConfigMessage(const records::VNodeConfigEntry& entry);
Message DiscoveryMessage(const discovery::Snapshot& snapshot);

struct FanInOptions {
  std::function<discovery::Snapshot()> discovered;  // the peer table's copy
  std::chrono::milliseconds discoveryPeriod{1000};
  std::size_t discoveryCapacity = 1000;
};

// Hands a run of envelopes to the hub in order, waiting; false when they
// were not all taken. Each carries the generation of the agent connection
// its data came from (SwitchOrder::HandOff drops the stale ones).
using HandToHub = std::function<bool(std::vector<StampedEnvelope>, std::stop_token)>;

// The generation an item was read under; kNotFromAgent for discovery.
inline std::uint64_t GenerationOf(const records::OrvaneStats& stats) {
  return stats.Generation;
}
template <typename Record>
std::uint64_t GenerationOf(const records::FromAgent<Record>& entry) {
  return entry.generation();
}
inline std::uint64_t GenerationOf(const discovery::Snapshot&) {
  return kNotFromAgent;
}

// One forwarder thread per source keeps the order within each source; the
// discovery ticker feeds its own queue. Stops and joins when destroyed.
class FanIn {
 public:
  FanIn(records::HandOffQueues& queues, HandToHub hub, FanInOptions options = {});
  ~FanIn();
  FanIn(const FanIn&) = delete;
  FanIn& operator=(const FanIn&) = delete;

 private:
  records::BoundedQueue<discovery::Snapshot> discoveryQueue_;
  std::vector<std::jthread> threads_;
};

}  // namespace orvane::web

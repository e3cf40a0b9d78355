// The three hand-off queues between the agent pollers and the bridge.
#pragma once

#include <cstddef>
#include <memory>

#include "records/bounded_queue.h"
#include "records/from_agent.h"
#include "records/orvane_stats.h"
#include "launcher/launcher.pb.h"

namespace orvane::records {

inline constexpr std::size_t kHandOffCapacity = 1024;

// Each entry carries the generation of the connection it was read from, as
// the stats snapshot does (OrvaneStats::Generation).
using LogEntry = FromAgent<launcher::OrvaneLog>;
// A null entry stands for an agent that answered success without a record.
using VNodeConfigEntry = FromAgent<launcher::VNodeConfig>;

struct HandOffQueues {
  BoundedQueue<OrvaneStats> stats{kHandOffCapacity};
  BoundedQueue<LogEntry> logs{kHandOffCapacity};
  BoundedQueue<VNodeConfigEntry> vnodeConfigs{kHandOffCapacity};
};

// The process-wide queues (created on first use, which the entry forces
// before anything else is set up).
HandOffQueues& Queues();
inline BoundedQueue<OrvaneStats>& StatsQueue() {
  return Queues().stats;
}
inline BoundedQueue<LogEntry>& LogQueue() {
  return Queues().logs;
}
inline BoundedQueue<VNodeConfigEntry>& VNodeConfigQueue() {
  return Queues().vnodeConfigs;
}

}  // namespace orvane::records

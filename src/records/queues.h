// The three hand-off queues between the agent pollers and the bridge.
#pragma once

#include <cstddef>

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

// One set per back end (app::Backend holds the program's); each queue has
// one producer (a poller) and one consumer (the bridge's fan-in).
struct HandOffQueues {
  BoundedQueue<OrvaneStats> stats{kHandOffCapacity};
  BoundedQueue<LogEntry> logs{kHandOffCapacity};
  BoundedQueue<VNodeConfigEntry> vnodeConfigs{kHandOffCapacity};

  // The queues by the names the rest of the system knows them by.
  BoundedQueue<OrvaneStats>& StatsQueue() { return stats; }
  BoundedQueue<LogEntry>& LogQueue() { return logs; }
  BoundedQueue<VNodeConfigEntry>& VNodeConfigQueue() { return vnodeConfigs; }
};

}  // namespace orvane::records

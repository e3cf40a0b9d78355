// The fan-in: turns what the agent link and LAN discovery produce into
// envelopes, encodes each once and hands them to the hub.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

#include "records/bounded_queue.h"
#include "records/queues.h"
#include "discovery/peer_table.h"
#include "web/command_queue.h"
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
  // A copy of the peer table, taken once per period, the first at once;
  // without one the envelope lists no peers.
  std::function<discovery::Snapshot()> discovered;
  std::chrono::milliseconds discoveryPeriod{1000};
  // The clients' commands and what they act on; the bridge's. Without them
  // the fan-in carries no commands (tests of the data path alone).
  CommandQueue* commands = nullptr;
  std::shared_ptr<AgentPort> agent;
};

// Hands a run of envelopes to the hub in order, waiting; false when they
// were not all taken. Each carries the generation of the agent connection
// its data came from (SwitchOrder::HandOff drops the stale ones). The run's
// envelopes may be moved out; the fan-in clears it afterwards.
using HandToHub = std::function<bool(EnvelopeBatch&, std::stop_token)>;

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

// One task: waits on the three queues and the commands at once (each
// signals it when an item arrives) and on the discovery period, carries out
// the commands admitted, takes what each source holds and the commands'
// replies, and hands it all to the hub as one run. Each source keeps its
// order; a "connect" runs between two runs, so its reply comes after
// everything read before it and before anything of the agent it replaced
// (which SwitchOrder::HandOff drops). Stops and joins when destroyed.
class FanIn {
 public:
  FanIn(records::HandOffQueues& queues, HandToHub hub, FanInOptions options = {});
  ~FanIn();
  FanIn(const FanIn&) = delete;
  FanIn& operator=(const FanIn&) = delete;

 private:
  void Run(const std::stop_token& stop);
  // Carries out the commands admitted and adds the replies ready to the
  // run; what must run once the run is handed on goes to `finished`.
  std::size_t takeCommands(EnvelopeBatch& batch, std::vector<std::function<void()>>& finished);

  records::HandOffQueues& queues_;
  HandToHub hub_;
  FanInOptions options_;
  records::ConsumerSignal signal_;
  std::jthread task_;  // last: starts once everything above exists
};

}  // namespace orvane::web

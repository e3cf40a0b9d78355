// The three tasks that turn the agent's answers into data for the bridge:
// the stats loop, streamLogs and pollVNodeConfig.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "records/queues.h"
#include "rpc/agent_link.h"

namespace orvane::rpc {

struct PollerPeriods {
  std::chrono::milliseconds stats{500};           // pause after each snapshot
  std::chrono::milliseconds logReopen{1};         // pause before reopening the log stream
  std::chrono::milliseconds logBackoffMax{1000};  // longest pause while the agent is missing or failing
  std::chrono::milliseconds vnodeAfterOk{500};
  std::chrono::milliseconds vnodeAfterError{1000};
};

// Starts streamLogs and pollVNodeConfig, then runs the stats loop on the
// calling thread; returns once stop is requested and every task has ended
// (calls in flight are cancelled).
void RunPollers(AgentLink& link, records::HandOffQueues& queues, const std::string& version,
                const std::string& buildDate, PollerPeriods periods, std::stop_token stop);

// One task each, for tests and benchmarks.
void statsLoop(AgentLink& link, records::BoundedQueue<records::OrvaneStats>& out, const std::string& version,
               const std::string& buildDate, std::chrono::milliseconds period, std::stop_token stop);
// Reopens the stream `pause` after it ends. While the agent is missing or
// failing (opening fails, the stream breaks or ends before a chunk came) the
// pause doubles up to maxPause (kOversizeBackoffFactor times that after an
// answer over the receive limit); it is back to `pause` once a chunk arrives
// or a Connect replaces the handle, which also ends a pause under way.
void streamLogs(AgentLink& link, records::BoundedQueue<records::LogEntry>& out,
                std::chrono::milliseconds pause, std::stop_token stop,
                std::chrono::milliseconds maxPause = std::chrono::seconds(1));

// A list read through a handle that a Connect replaced before it was queued
// is dropped, as is a log chunk; what is queued carries its handle's
// generation.
void pollVNodeConfig(AgentLink& link, records::BoundedQueue<records::VNodeConfigEntry>& out,
                     std::chrono::milliseconds afterOk, std::chrono::milliseconds afterError,
                     std::stop_token stop);

// How much longer than usual a call whose answers come over the receive limit
// waits before it is made again: each such answer costs the whole record's
// transfer (megabytes, received in full before it is refused) and fails the
// same way next time, so over an idle minute the retries, not the polling,
// would be the back end's main work.
inline constexpr int kOversizeBackoffFactor = 64;

// The stats calls that an agent answers with a record over the receive
// limit are left out of the next 1, 2, 4 ... up to kOversizeBackoffFactor
// cycles (about 32 s), their sections absent as they would be anyway. A
// success, or another agent, puts the call back into every cycle.
class OversizeBackoff {
 public:
  // Whether the call (0..3) is left out of this cycle on this handle.
  bool Skip(std::size_t call, const HandlePtr& handle);
  void Record(std::size_t call, bool oversized);

 private:
  struct Call {
    int skipLeft = 0;
    int nextSkip = 1;
  };
  Call calls_[4];
  std::weak_ptr<const AgentHandle> handle_;
};

// One stats snapshot taken through the link's current handle (steps 1 to 3
// of a cycle), for the benchmark of a cycle's cost; the stats loop passes
// its backoff. All four calls go through the same handle; when a Connect
// replaces it before the cycle ends, the cycle starts over on the new one.
// The snapshot carries that handle's generation.
records::OrvaneStats TakeSnapshot(AgentLink& link, const std::string& version, const std::string& buildDate,
                                  std::stop_token stop = {}, OversizeBackoff* backoff = nullptr);

}  // namespace orvane::rpc

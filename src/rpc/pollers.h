// The three activities that turn the agent's answers into data for the
// bridge: the stats loop, streamLogs and pollVNodeConfig. Each runs on the
// agent link's thread, one step per answer or timer, and none holds a
// thread of its own: a call in flight is an entry on the link's completion
// queue, a pause is a timer there.
//
// A full hand-off queue holds its activity where it is (no further call, no
// further read of the log stream) until the bridge's fan-in has taken an
// entry, so nothing is dropped and a slow bridge slows the agent through
// flow control.
#pragma once

#include <chrono>
#include <memory>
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

class PollerCore;

// One activity, running on the link's thread from its start until this is
// destroyed. Once the destructor has returned, it queues nothing more and
// its log stream, if any, is cancelled. Never destroyed on the link's
// thread; the link and the queue outlive it.
class Poller {
 public:
  explicit Poller(AgentLink& link, std::shared_ptr<PollerCore> core);
  ~Poller();
  Poller(Poller&&) = default;
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

 private:
  AgentLink* link_;
  std::shared_ptr<PollerCore> core_;
};

// Every `period` after a snapshot is queued: GetSystemStats, GetStatus,
// GetConfig and GetOrvaneInfo in that order through one handle, then the
// snapshot (a failed call leaves its section out), with Connected from the
// handle's readiness at the end of the cycle.
Poller statsLoop(AgentLink& link, records::BoundedQueue<records::OrvaneStats>& out,
                 const std::string& version, const std::string& buildDate, std::chrono::milliseconds period);

// Keeps the log stream open and queues every chunk. Reopens the stream
// `pause` after it ends. While the agent is missing or failing (opening
// fails, the stream breaks or ends before a chunk came) the pause doubles up
// to maxPause (kOversizeBackoffFactor times that after an answer over the
// receive limit); it is back to `pause` once a chunk arrives or a Connect
// replaces the handle, which also ends a pause under way. A chunk read
// after a Connect replaced its handle is dropped.
Poller streamLogs(AgentLink& link, records::BoundedQueue<records::LogEntry>& out,
                  std::chrono::milliseconds pause,
                  std::chrono::milliseconds maxPause = std::chrono::seconds(1));

// Asks for the workstation list `afterOk` after each answer (a record, or
// null for success without one) and `afterError` after an error, which
// queues nothing. A list read through a handle that a Connect replaced
// before it was queued is dropped and the new agent asked at once; what is
// queued carries its handle's generation.
Poller pollVNodeConfig(AgentLink& link, records::BoundedQueue<records::VNodeConfigEntry>& out,
                       std::chrono::milliseconds afterOk, std::chrono::milliseconds afterError);

// The three as the program runs them, on the link and queues given:
// streamLogs, then pollVNodeConfig, then the stats loop.
class Pollers {
 public:
  Pollers(AgentLink& link, records::HandOffQueues& queues, const std::string& version,
          const std::string& buildDate, PollerPeriods periods = {});

 private:
  Poller logs_;
  Poller vnodes_;
  Poller stats_;
};

// How much longer than usual a call whose answers come over the receive limit
// waits before it is made again: each such answer costs the whole record's
// transfer (megabytes, received in full before it is refused) and fails the
// same way next time, so over an idle minute the retries, not the polling,
// would be the back end's main work. The stats calls that an agent answers
// so are left out of the next 1, 2, 4 ... up to this many cycles (about
// 32 s), their sections absent as they would be anyway; a success, or
// another agent, puts the call back into every cycle.
inline constexpr int kOversizeBackoffFactor = 64;

}  // namespace orvane::rpc

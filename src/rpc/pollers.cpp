#include "rpc/pollers.h"

#include <thread>

#include "platform/backoff.h"
#include "platform/stop_wait.h"
#include "platform/thread_name.h"

namespace orvane::rpc {
namespace {

// One query through the given handle; null when there is no handle, the
// call failed, or the backoff leaves it out of this cycle.
template <typename Record>
std::shared_ptr<const Record> Query(const HandlePtr& handle,
                                    CallResult<RecordPtr<Record>> (AgentStub::*call)(std::stop_token),
                                    std::stop_token stop, OversizeBackoff* backoff, std::size_t index) {
  if (!handle) return nullptr;
  if (backoff != nullptr && backoff->Skip(index, handle)) return nullptr;
  CallResult<RecordPtr<Record>> answer = ((*handle->stub).*call)(stop);
  if (backoff != nullptr) backoff->Record(index, !answer.ok() && answer.error().Oversized());
  if (!answer.ok()) return nullptr;
  return std::move(answer).value();
}

}  // namespace

bool OversizeBackoff::Skip(std::size_t call, const HandlePtr& handle) {
  const bool sameAgent = !handle_.owner_before(handle) && !handle.owner_before(handle_);
  if (!sameAgent) {
    for (auto& c : calls_) c = Call{};
    handle_ = handle;
  }
  Call& c = calls_[call];
  if (c.skipLeft == 0) return false;
  --c.skipLeft;
  return true;
}

void OversizeBackoff::Record(std::size_t call, bool oversized) {
  Call& c = calls_[call];
  if (!oversized) {
    c = Call{};
    return;
  }
  c.skipLeft = c.nextSkip;
  c.nextSkip = platform::Backoff<int>{1, kOversizeBackoffFactor}.After(c.nextSkip);
}

records::OrvaneStats TakeSnapshot(AgentLink& link, const std::string& version, const std::string& buildDate,
                                  std::stop_token stop, OversizeBackoff* backoff) {
  using Stub = AgentStub;
  // All four calls go through one handle, so a snapshot never mixes two
  // agents. When a Connect replaced the handle meanwhile, the snapshot
  // belongs to the agent the user left: it is dropped and the cycle starts
  // over at once on the new handle.
  while (true) {
    const AgentLink::Current current = link.Now();
    const HandlePtr& handle = current.handle;
    records::OrvaneStats snapshot;
    snapshot.AppVersion = version;
    snapshot.AppBuiltAt = buildDate;
    snapshot.Generation = current.generation;
    snapshot.System = Query<launcher::SystemStats>(handle, &Stub::GetSystemStats, stop, backoff, 0);
    snapshot.Status = Query<launcher::OrvaneStatus>(handle, &Stub::GetStatus, stop, backoff, 1);
    snapshot.Config = Query<launcher::OrvaneConfig>(handle, &Stub::GetConfig, stop, backoff, 2);
    snapshot.Info = Query<launcher::OrvaneInfo>(handle, &Stub::GetOrvaneInfo, stop, backoff, 3);
    snapshot.Connected = IsReady(handle);
    if (link.Generation() == current.generation || stop.stop_requested()) return snapshot;
  }
}

void statsLoop(AgentLink& link, records::BoundedQueue<records::OrvaneStats>& out, const std::string& version,
               const std::string& buildDate, std::chrono::milliseconds period, std::stop_token stop) {
  OversizeBackoff backoff;
  while (!stop.stop_requested()) {
    if (!out.push(TakeSnapshot(link, version, buildDate, stop, &backoff), stop)) return;
    platform::WaitFor(stop, period);
  }
}

void streamLogs(AgentLink& link, records::BoundedQueue<records::LogEntry>& out,
                std::chrono::milliseconds pause, std::stop_token stop, std::chrono::milliseconds maxPause) {
  std::chrono::milliseconds next = pause;
  while (!stop.stop_requested()) {
    HandlePtr handle = link.WaitForAgent(stop);
    if (!handle) return;
    bool gotChunk = false;
    {
      const CallStatus status = handle->stub->GetLog(stop, [&](RecordPtr<launcher::OrvaneLog> chunk) {
        // A chunk read after a Connect replaced this handle is the left
        // agent's: it is dropped and the stream ended (Connect closes it too).
        if (link.Generation() != handle->generation) return false;
        gotChunk = true;
        return out.push(records::LogEntry(std::move(chunk), handle->generation), stop);
      });
      // A stream that carried log output reopens at once; one that failed,
      // broke or ended empty means the agent is missing or broken, and
      // retrying every millisecond would keep a core busy. An answer over the
      // receive limit costs its whole transfer (megabytes) each time, so its
      // pause may grow on to kOversizeBackoffFactor times the ceiling.
      const bool oversized = !status.ok() && status.error().Oversized();
      if (gotChunk) next = pause;
      const auto wait = next;
      if (!gotChunk) {
        const platform::Backoff<std::chrono::milliseconds> backoff{
            pause, oversized ? maxPause * kOversizeBackoffFactor : maxPause};
        next = backoff.After(next);
      }
      if (link.WaitForReplace(handle, wait, stop)) next = pause;  // a new agent: try it at once
    }
    handle.reset();  // reopen on whatever handle is current then
  }
}

void pollVNodeConfig(AgentLink& link, records::BoundedQueue<records::VNodeConfigEntry>& out,
                     std::chrono::milliseconds afterOk, std::chrono::milliseconds afterError,
                     std::stop_token stop) {
  // An answer over the receive limit costs its whole transfer each time: the
  // pause after one doubles (up to kOversizeBackoffFactor times the error pause) until the call
  // succeeds again or another agent is connected.
  const platform::Backoff<std::chrono::milliseconds> oversizedBackoff{afterError,
                                                                      afterError * kOversizeBackoffFactor};
  std::chrono::milliseconds oversizedPause = afterError;
  while (!stop.stop_requested()) {
    HandlePtr handle = link.WaitForAgent(stop);
    if (!handle) return;
    CallResult<RecordPtr<launcher::VNodeConfig>> answer =
        handle->stub->GetVNodeConfig(stop);  // null on end-of-stream
    if (!answer.ok() && answer.error().Oversized()) {
      const auto wait = oversizedPause;
      oversizedPause = oversizedBackoff.After(oversizedPause);
      if (link.WaitForReplace(handle, wait, stop)) oversizedPause = afterError;
      continue;
    }
    oversizedPause = afterError;
    // A list read from a handle that a Connect replaced meanwhile is the left
    // agent's; queued, it would look like the new one's (and a save on the
    // workstation page would write it there). It is dropped and the new
    // agent asked at once.
    const std::uint64_t generation = handle->generation;
    handle.reset();
    if (link.Generation() != generation) continue;
    if (!answer.ok()) {
      platform::WaitFor(stop, afterError);
      continue;
    }
    if (!out.push(records::VNodeConfigEntry(std::move(answer).value(), generation), stop)) return;
    platform::WaitFor(stop, afterOk);
  }
}

void RunPollers(AgentLink& link, records::HandOffQueues& queues, const std::string& version,
                const std::string& buildDate, PollerPeriods periods, std::stop_token stop) {
  // The two tasks stop with the caller's token (jthread's own is left unused).
  std::jthread logs([&, stop](std::stop_token) {
    platform::NameThread("agent-log");
    streamLogs(link, queues.logs, periods.logReopen, stop, periods.logBackoffMax);
  });
  std::jthread vnodes([&, stop](std::stop_token) {
    platform::NameThread("agent-vnodes");
    pollVNodeConfig(link, queues.vnodeConfigs, periods.vnodeAfterOk, periods.vnodeAfterError, stop);
  });
  platform::NameThread("agent-stats");
  statsLoop(link, queues.stats, version, buildDate, periods.stats, stop);
}

}  // namespace orvane::rpc

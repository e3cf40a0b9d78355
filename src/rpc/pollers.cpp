#include "rpc/pollers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <grpcpp/channel.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/sync_stream.h>

#include "rpc/call_registry.h"
#include "platform/thread_name.h"

namespace orvane::rpc {
namespace {

// Sleeps for the period or until stop is requested.
void Pause(std::chrono::milliseconds period, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, period, [] { return false; });
}

// One unary query through the current handle; null when there is no handle,
// the call failed, or the backoff leaves it out of this cycle.
template <typename Record, typename Call>
std::shared_ptr<const Record> Query(AgentLink& link, Call call, std::stop_token stop, OversizeBackoff* backoff,
                                    std::size_t index) {
  HandlePtr handle = link.CurrentAgent();
  if (!handle) return nullptr;
  if (backoff != nullptr && backoff->skip(index, handle)) return nullptr;
  TrackedContext context(handle->calls, stop);
  auto record = std::make_shared<Record>();
  const grpc::Status status = ((*handle->client).*call)(context.get(), google::protobuf::Empty(), record.get());
  if (backoff != nullptr) backoff->record(index, status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED);
  if (!status.ok()) return nullptr;
  return record;
}

// GetVNodeConfig read as a server stream, so that an agent that finishes the
// call with success but no record (end-of-stream) can be told apart from an
// error: the unary client would turn that into an error.
enum class Outcome { Record, EndOfStream, Failed, Oversized };

Outcome GetVNodeConfig(const AgentHandle& handle, std::stop_token stop,
                       std::shared_ptr<const launcher::VNodeConfig>& out) {
  static const grpc::internal::RpcMethod kMethod("/launcher.Launcher/GetVNodeConfig",
                                                 grpc::internal::RpcMethod::SERVER_STREAMING);
  TrackedContext context(handle.calls, stop);
  std::unique_ptr<grpc::ClientReader<launcher::VNodeConfig>> reader(
      grpc::internal::ClientReaderFactory<launcher::VNodeConfig>::Create(
          handle.connection.get(), kMethod, context.get(), google::protobuf::Empty()));
  auto record = std::make_shared<launcher::VNodeConfig>();
  const bool got = reader->Read(record.get());
  if (got) {
    launcher::VNodeConfig extra;  // a unary answer has one record; more is a broken agent
    if (reader->Read(&extra)) {
      context.get()->TryCancel();
      reader->Finish();
      return Outcome::Failed;
    }
  }
  const grpc::Status status = reader->Finish();
  if (status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED) return Outcome::Oversized;
  if (!status.ok()) return Outcome::Failed;
  if (!got) return Outcome::EndOfStream;
  out = std::move(record);
  return Outcome::Record;
}

}  // namespace

bool OversizeBackoff::skip(std::size_t call, const HandlePtr& handle) {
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

void OversizeBackoff::record(std::size_t call, bool oversized) {
  Call& c = calls_[call];
  if (!oversized) {
    c = Call{};
    return;
  }
  c.skipLeft = c.nextSkip;
  c.nextSkip = std::min(c.nextSkip * 2, 16);
}

records::OrvaneStats TakeSnapshot(AgentLink& link, const std::string& version, const std::string& buildDate,
                               std::stop_token stop, OversizeBackoff* backoff) {
  using Stub = launcher::Launcher::Stub;
  records::OrvaneStats snapshot;
  snapshot.AppVersion = version;
  snapshot.AppBuiltAt = buildDate;
  snapshot.System = Query<launcher::SystemStats>(link, &Stub::GetSystemStats, stop, backoff, 0);
  snapshot.Status = Query<launcher::OrvaneStatus>(link, &Stub::GetStatus, stop, backoff, 1);
  snapshot.Config = Query<launcher::OrvaneConfig>(link, &Stub::GetConfig, stop, backoff, 2);
  snapshot.Info = Query<launcher::OrvaneInfo>(link, &Stub::GetOrvaneInfo, stop, backoff, 3);
  snapshot.Connected = IsReady(link.CurrentAgent());
  return snapshot;
}

void statsLoop(AgentLink& link, records::BoundedQueue<records::OrvaneStats>& out, const std::string& version,
               const std::string& buildDate, std::chrono::milliseconds period, std::stop_token stop) {
  OversizeBackoff backoff;
  while (!stop.stop_requested()) {
    if (!out.push(TakeSnapshot(link, version, buildDate, stop, &backoff), stop)) return;
    Pause(period, stop);
  }
}

std::chrono::milliseconds NextLogPause(std::chrono::milliseconds current, std::chrono::milliseconds first,
                                       std::chrono::milliseconds max) {
  return std::clamp(current * 2, first, std::max(first, max));
}

void streamLogs(AgentLink& link, records::BoundedQueue<records::LogEntry>& out, std::chrono::milliseconds pause,
                std::stop_token stop, std::chrono::milliseconds maxPause) {
  std::chrono::milliseconds next = pause;
  while (!stop.stop_requested()) {
    HandlePtr handle = link.WaitForAgent(stop);
    if (!handle) return;
    bool gotChunk = false;
    {
      TrackedContext context(handle->calls, stop);
      auto reader = handle->client->GetLog(context.get(), google::protobuf::Empty());
      while (true) {
        auto chunk = std::make_shared<launcher::OrvaneLog>();
        if (!reader->Read(chunk.get())) break;  // end-of-stream and errors alike
        gotChunk = true;
        if (!out.push(std::move(chunk), stop)) {
          context.get()->TryCancel();
          break;
        }
      }
      const grpc::Status status = reader->Finish();  // the stream has ended: at once
      // A stream that carried log output reopens at once; one that failed,
      // broke or ended empty means the agent is missing or broken, and
      // retrying every millisecond would keep a core busy. An answer over the
      // receive limit costs its whole transfer (megabytes) each time, so its
      // pause may grow on to 16 times the ceiling.
      const bool oversized = status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED;
      if (gotChunk) next = pause;
      const auto wait = next;
      if (!gotChunk) next = NextLogPause(next, pause, oversized ? maxPause * 16 : maxPause);
      if (link.waitForReplace(handle, wait, stop)) next = pause;  // a new agent: try it at once
    }
    handle.reset();  // reopen on whatever handle is current then
  }
}

void pollVNodeConfig(AgentLink& link, records::BoundedQueue<records::VNodeConfigEntry>& out,
                     std::chrono::milliseconds afterOk, std::chrono::milliseconds afterError,
                     std::stop_token stop) {
  // An answer over the receive limit costs its whole transfer each time: the
  // pause after one doubles (up to 16 times the error pause) until the call
  // succeeds again or another agent is connected.
  std::chrono::milliseconds oversizedPause = afterError;
  while (!stop.stop_requested()) {
    HandlePtr handle = link.WaitForAgent(stop);
    if (!handle) return;
    records::VNodeConfigEntry entry;  // stays null on end-of-stream
    const Outcome outcome = GetVNodeConfig(*handle, stop, entry);
    if (outcome == Outcome::Oversized) {
      const auto wait = oversizedPause;
      oversizedPause = std::min(oversizedPause * 2, afterError * 16);
      if (link.waitForReplace(handle, wait, stop)) oversizedPause = afterError;
      continue;
    }
    oversizedPause = afterError;
    handle.reset();
    if (outcome == Outcome::Failed) {
      Pause(afterError, stop);
      continue;
    }
    if (!out.push(std::move(entry), stop)) return;
    Pause(afterOk, stop);
  }
}

void RunPollers(AgentLink& link, records::HandOffQueues& queues, std::string version, std::string buildDate,
                PollerPeriods periods, std::stop_token stop) {
  // The two tasks stop with the caller's token (jthread's own is left unused).
  std::jthread logs([&, stop](std::stop_token) {
    platform::NameThread("agent-log");
    streamLogs(link, queues.logs, periods.logReopen, stop, periods.logBackoffMax); });
  std::jthread vnodes([&, stop](std::stop_token) {
    platform::NameThread("agent-vnodes");
    pollVNodeConfig(link, queues.vnodeConfigs, periods.vnodeAfterOk, periods.vnodeAfterError, stop);
  });
  platform::NameThread("agent-stats");
  statsLoop(link, queues.stats, version, buildDate, periods.stats, stop);
}

void Start(std::string_view version, std::string_view buildDate) {
  std::stop_source never;
  RunPollers(DefaultLink(), records::Queues(), std::string(version), std::string(buildDate), PollerPeriods{},
             never.get_token());
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));  // not reached: nothing stops it
}

}  // namespace orvane::rpc

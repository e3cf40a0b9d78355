#include "rpc/pollers.h"

#include <future>
#include <optional>

#include "platform/backoff.h"
#include "rpc/link_loop.h"

namespace orvane::rpc {

// What the three activities share: their start and stop on the link's
// thread, a timer, the link's change notices, and a hand-over to a queue
// that waits for room without blocking the thread.
class PollerCore : public std::enable_shared_from_this<PollerCore> {
 public:
  explicit PollerCore(AgentLink& link) : link_(link) {}
  virtual ~PollerCore() = default;

  // The link's thread.
  void Begin() {
    std::weak_ptr<PollerCore> weak = weak_from_this();
    listener_ = link_.OnReplace([weak] {
      if (auto self = weak.lock()) self->Replaced();
    });
    Start();
  }
  void End() {
    stopped_ = true;
    link_.RemoveListener(listener_);
    CancelTimer();
    if (unwatchRoom_) unwatchRoom_();
    Stopped();
  }

 protected:
  virtual void Start() = 0;
  // A Connect replaced the handle (its connection is closed already).
  virtual void Replaced() {}
  // What stopping must end beside the timer and the queue's callback.
  virtual void Stopped() {}

  // Runs the step after the delay, unless stopped or the timer is cancelled.
  template <typename Step>
  void After(std::chrono::milliseconds delay, Step step) {
    CancelTimer();
    timer_ = link_.Loop().After(delay, [weak = weak_from_this(), step]() mutable {
      auto self = weak.lock();
      if (!self || self->stopped_) return;
      self->timer_.reset();
      step();
    });
  }
  bool Pausing() const { return timer_.has_value(); }
  void CancelTimer() {
    if (timer_) link_.Loop().Cancel(*timer_);
    timer_.reset();
  }

  // Wraps an answer's handler so that it runs only while not stopped.
  template <typename Self, typename Handler>
  auto Live(Handler handler) {
    return [weak = std::weak_ptr<Self>(std::static_pointer_cast<Self>(shared_from_this())),
            handler](auto&&... args) mutable {
      auto self = weak.lock();
      if (!self || self->stopped_) return;
      handler(*self, std::forward<decltype(args)>(args)...);
    };
  }

  // Until the end, a take from the full queue tells this activity, on the
  // link's thread, through RoomFreed.
  template <typename T>
  void WatchRoom(records::BoundedQueue<T>& queue) {
    queue.attachRoom([weak = weak_from_this(), &link = link_] {
      link.Post([weak] {
        auto self = weak.lock();
        if (self && !self->stopped_) self->RoomFreed();
      });
    });
    unwatchRoom_ = [&queue] { queue.attachRoom({}); };
  }
  virtual void RoomFreed() {}

  AgentLink& link_;
  bool stopped_ = false;

 private:
  std::uint64_t listener_ = 0;
  std::optional<LinkLoop::Timer> timer_;
  std::function<void()> unwatchRoom_;
};

// The one entry a poller has on its way into its queue: queued at once when
// there is room, else held until the fan-in has taken one (RoomFreed).
template <typename T>
class Outbox {
 public:
  explicit Outbox(records::BoundedQueue<T>& queue) : queue_(queue) {}
  records::BoundedQueue<T>& queue() { return queue_; }
  // True when the entry is in the queue now.
  bool Put(T entry) {
    held_ = std::move(entry);
    return Retry();
  }
  // True when the entry held is in the queue now.
  bool Retry() {
    if (!held_ || !queue_.try_move_in(*held_)) return false;
    held_.reset();
    return true;
  }
  void Drop() { held_.reset(); }

 private:
  records::BoundedQueue<T>& queue_;
  std::optional<T> held_;
};

Poller::Poller(AgentLink& link, std::shared_ptr<PollerCore> core) : link_(&link), core_(std::move(core)) {
  (void)link_->Post([core = core_] { core->Begin(); });
}

Poller::~Poller() {
  if (!core_) return;  // moved from
  std::promise<void> ended;
  if (link_->Post([core = core_, &ended] {
        core->End();
        ended.set_value();
      })) {
    ended.get_future().wait();
  }
}

namespace {

// The stats calls that an agent answers with a record over the receive
// limit are left out of a growing number of cycles (kOversizeBackoffFactor).
class OversizeBackoff {
 public:
  // Whether the call (0..3) is left out of this cycle on this handle.
  bool Skip(std::size_t call, const HandlePtr& handle) {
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
  void Record(std::size_t call, bool oversized) {
    Call& c = calls_[call];
    if (!oversized) {
      c = Call{};
      return;
    }
    c.skipLeft = c.nextSkip;
    c.nextSkip = platform::Backoff<int>{1, kOversizeBackoffFactor}.After(c.nextSkip);
  }

 private:
  struct Call {
    int skipLeft = 0;
    int nextSkip = 1;
  };
  Call calls_[4];
  std::weak_ptr<const AgentHandle> handle_;
};

// Every `period` after a snapshot is queued, one cycle. All four calls go
// through one handle, so a snapshot never mixes two agents: when a Connect
// replaces the handle meanwhile, what was read belongs to the agent the
// user left, and the cycle starts over at once on the new handle.
class StatsLoop final : public PollerCore {
 public:
  StatsLoop(AgentLink& link, records::BoundedQueue<records::OrvaneStats>& out, std::string version,
            std::string buildDate, std::chrono::milliseconds period)
      : PollerCore(link),
        out_(out),
        version_(std::move(version)),
        buildDate_(std::move(buildDate)),
        period_(period) {}

 private:
  void Start() override {
    WatchRoom(out_.queue());
    Cycle();
  }

  void Cycle() {
    current_ = link_.Now();
    snapshot_ = records::OrvaneStats{};
    snapshot_.AppVersion = version_;
    snapshot_.AppBuiltAt = buildDate_;
    snapshot_.Generation = current_.generation;
    step_ = 0;
    Next();
  }

  void Next() {
    const HandlePtr& handle = current_.handle;
    // Without a handle, or left out after oversized answers: the section
    // stays absent.
    while (step_ < 4 && (!handle || backoff_.Skip(step_, handle))) ++step_;
    if (step_ == 4) {
      snapshot_.Connected = IsReady(handle);
      if (out_.Put(std::move(snapshot_))) Queued();
      return;
    }
    AgentStub& stub = *handle->stub;
    switch (step_) {
      case 0: stub.GetSystemStats(Answer(&records::OrvaneStats::System)); break;
      case 1: stub.GetStatus(Answer(&records::OrvaneStats::Status)); break;
      case 2: stub.GetConfig(Answer(&records::OrvaneStats::Config)); break;
      default: stub.GetOrvaneInfo(Answer(&records::OrvaneStats::Info)); break;
    }
  }

  template <typename Record>
  AnswerFn<Record> Answer(RecordPtr<Record> records::OrvaneStats::*section) {
    return Live<StatsLoop>([section](StatsLoop& self, CallResult<RecordPtr<Record>> answer) {
      self.backoff_.Record(self.step_, !answer.ok() && answer.error().Oversized());
      if (self.link_.Generation() != self.current_.generation) return self.Cycle();
      if (answer.ok()) self.snapshot_.*section = std::move(answer).value();
      ++self.step_;
      self.Next();
    });
  }

  void RoomFreed() override {
    if (out_.Retry()) Queued();
  }
  void Queued() {
    After(period_, [this] { Cycle(); });
  }

  Outbox<records::OrvaneStats> out_;
  const std::string version_;
  const std::string buildDate_;
  const std::chrono::milliseconds period_;
  AgentLink::Current current_;
  records::OrvaneStats snapshot_;
  std::size_t step_ = 0;
  OversizeBackoff backoff_;
};

class LogTask final : public PollerCore {
 public:
  LogTask(AgentLink& link, records::BoundedQueue<records::LogEntry>& out, std::chrono::milliseconds pause,
          std::chrono::milliseconds maxPause)
      : PollerCore(link), out_(out), pause_(pause), maxPause_(maxPause), next_(pause) {}

 private:
  void Start() override {
    WatchRoom(out_.queue());
    Open();
  }
  void Stopped() override {
    if (stream_) stream_->Cancel();
  }

  // On the handle current now; without one, a Connect brings the next try.
  void Open() {
    handle_ = link_.CurrentAgent();
    if (!handle_) return;
    gotChunk_ = false;
    stream_ = handle_->stub->GetLog(
        {Live<LogTask>(
             [](LogTask& self, RecordPtr<launcher::OrvaneLog> chunk) { self.Chunk(std::move(chunk)); }),
         Live<LogTask>([](LogTask& self, const CallStatus& status) { self.Ended(status); })});
  }

  void Chunk(RecordPtr<launcher::OrvaneLog> chunk) {
    // A chunk read after a Connect replaced this handle is the left
    // agent's: it is dropped and the stream ended (Connect closes it too).
    if (link_.Generation() != handle_->generation) return stream_->Cancel();
    gotChunk_ = true;
    // The next chunk is read only once this one is queued.
    if (out_.Put(records::LogEntry(std::move(chunk), handle_->generation))) stream_->ReadNext();
  }

  void RoomFreed() override {
    if (out_.Retry() && stream_) stream_->ReadNext();
  }

  void Ended(const CallStatus& status) {
    stream_.reset();
    out_.Drop();  // held back by a full queue, then cancelled: the left agent's, or stopping
    // A stream that carried log output reopens at once; one that failed,
    // broke or ended empty means the agent is missing or broken, and
    // retrying every millisecond would keep a core busy. An answer over the
    // receive limit costs its whole transfer (megabytes) each time, so its
    // pause may grow on to kOversizeBackoffFactor times the ceiling.
    const bool oversized = !status.ok() && status.error().Oversized();
    if (gotChunk_) next_ = pause_;
    const auto wait = next_;
    if (!gotChunk_) {
      next_ =
          platform::Backoff<std::chrono::milliseconds>{
              pause_, oversized ? maxPause_ * kOversizeBackoffFactor : maxPause_}
              .After(next_);
    }
    const bool replaced = link_.CurrentAgent() != handle_;
    handle_.reset();
    if (replaced) return Reopen();  // a new agent: try it at once
    After(wait, [this] { Open(); });
  }

  void Replaced() override {
    // An open stream ends by the close of its connection, and Ended sees
    // the change; a pause, or a wait for an agent, ends here.
    if (stream_) return;
    Reopen();
  }
  void Reopen() {
    CancelTimer();
    next_ = pause_;
    Open();
  }

  Outbox<records::LogEntry> out_;
  const std::chrono::milliseconds pause_;
  const std::chrono::milliseconds maxPause_;
  std::chrono::milliseconds next_;
  HandlePtr handle_;
  std::shared_ptr<LogStream> stream_;
  bool gotChunk_ = false;
};

class VNodePoller final : public PollerCore {
 public:
  VNodePoller(AgentLink& link, records::BoundedQueue<records::VNodeConfigEntry>& out,
              std::chrono::milliseconds afterOk, std::chrono::milliseconds afterError)
      : PollerCore(link),
        out_(out),
        afterOk_(afterOk),
        afterError_(afterError),
        oversizedPause_(afterError) {}

 private:
  void Start() override {
    WatchRoom(out_.queue());
    Ask();
  }

  // On the handle current now; without one, a Connect brings the next try.
  void Ask() {
    endsOnReplace_ = false;
    waiting_ = false;
    HandlePtr handle = link_.CurrentAgent();
    if (!handle) {
      waiting_ = true;
      return;
    }
    handle->stub->GetVNodeConfig(
        Live<VNodePoller>([handle](VNodePoller& self, CallResult<RecordPtr<launcher::VNodeConfig>> answer) {
          self.Answered(handle, std::move(answer));
        }));
  }

  void Answered(const HandlePtr& handle, CallResult<RecordPtr<launcher::VNodeConfig>> answer) {
    // An answer over the receive limit costs its whole transfer each time:
    // the pause after one doubles (up to kOversizeBackoffFactor times the
    // error pause) until the call succeeds again or another agent is
    // connected, which also ends the pause.
    if (!answer.ok() && answer.error().Oversized()) {
      const auto wait = oversizedPause_;
      oversizedPause_ =
          platform::Backoff<std::chrono::milliseconds>{afterError_, afterError_ * kOversizeBackoffFactor}
              .After(oversizedPause_);
      if (link_.CurrentAgent() != handle) {
        oversizedPause_ = afterError_;
        return Ask();
      }
      After(wait, [this] { Ask(); });
      endsOnReplace_ = true;
      return;
    }
    oversizedPause_ = afterError_;
    // A list read from a handle that a Connect replaced meanwhile is the left
    // agent's; queued, it would look like the new one's (and a save on the
    // workstation page would write it there). It is dropped and the new
    // agent asked at once.
    if (link_.Generation() != handle->generation) return Ask();
    if (!answer.ok()) return After(afterError_, [this] { Ask(); });
    // null on end-of-stream
    if (out_.Put(records::VNodeConfigEntry(std::move(answer).value(), handle->generation))) Queued();
  }

  void RoomFreed() override {
    if (out_.Retry()) Queued();
  }
  void Queued() {
    After(afterOk_, [this] { Ask(); });
  }

  void Replaced() override {
    if (waiting_ || (endsOnReplace_ && Pausing())) {
      CancelTimer();
      oversizedPause_ = afterError_;
      Ask();
    }
  }

  Outbox<records::VNodeConfigEntry> out_;
  const std::chrono::milliseconds afterOk_;
  const std::chrono::milliseconds afterError_;
  std::chrono::milliseconds oversizedPause_;
  bool waiting_ = false;        // for a handle
  bool endsOnReplace_ = false;  // the pause under way is an oversize pause
};

}  // namespace

Poller statsLoop(AgentLink& link, records::BoundedQueue<records::OrvaneStats>& out,
                 const std::string& version, const std::string& buildDate, std::chrono::milliseconds period) {
  return Poller(link, std::make_shared<StatsLoop>(link, out, version, buildDate, period));
}

Poller streamLogs(AgentLink& link, records::BoundedQueue<records::LogEntry>& out,
                  std::chrono::milliseconds pause, std::chrono::milliseconds maxPause) {
  return Poller(link, std::make_shared<LogTask>(link, out, pause, maxPause));
}

Poller pollVNodeConfig(AgentLink& link, records::BoundedQueue<records::VNodeConfigEntry>& out,
                       std::chrono::milliseconds afterOk, std::chrono::milliseconds afterError) {
  return Poller(link, std::make_shared<VNodePoller>(link, out, afterOk, afterError));
}

Pollers::Pollers(AgentLink& link, records::HandOffQueues& queues, const std::string& version,
                 const std::string& buildDate, PollerPeriods periods)
    : logs_(streamLogs(link, queues.logs, periods.logReopen, periods.logBackoffMax)),
      vnodes_(pollVNodeConfig(link, queues.vnodeConfigs, periods.vnodeAfterOk, periods.vnodeAfterError)),
      stats_(statsLoop(link, queues.stats, version, buildDate, periods.stats)) {}

}  // namespace orvane::rpc

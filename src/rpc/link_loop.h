// The agent link's one thread. Every call on the agent, every step of the
// pollers and every timer of theirs runs here, driven by one gRPC completion
// queue; other threads hand it work with Post.
//
// A thread waiting on a completion queue is what moves the runtime's
// connections forward (handshakes, a lost agent noticed, a reconnect), so
// with this thread always waiting there no connection needs a nudge, with a
// call in flight or without one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>

namespace orvane::rpc {

// What a tag on the loop's completion queue stands for: Done runs on the
// loop's thread when the operation it was given to has completed.
class Completion {
 public:
  virtual void Done(bool ok) = 0;

 protected:
  ~Completion() = default;
};

class LinkLoop {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;
  // A pending timer, for Cancel.
  struct Timer {
    Clock::time_point at;
    std::uint64_t id = 0;
    bool operator<(const Timer& other) const { return std::tie(at, id) < std::tie(other.at, other.id); }
  };

  // Starts the thread ("agent-link").
  LinkLoop();
  // Stops (see Stop) and joins.
  ~LinkLoop();
  LinkLoop(const LinkLoop&) = delete;
  LinkLoop& operator=(const LinkLoop&) = delete;

  // Any thread: runs the task on the loop's thread, after every task posted
  // before it. False, with the task dropped, once the loop has ended.
  bool Post(Task task);

  // The loop's thread only.
  // Runs the task once the delay has passed, unless it is cancelled first.
  Timer After(Clock::duration delay, Task task);
  void Cancel(const Timer& timer);
  // The queue every call is started on. A call counts itself in when it
  // starts and out when its last operation has completed: stopping waits
  // for every call counted in.
  grpc::CompletionQueue& Queue() { return queue_; }
  void CallBegan() { ++calls_; }
  void CallEnded() { --calls_; }

  // The loop's thread: Stop has begun; nothing new should wait on the queue.
  bool Stopping() const { return stopping_; }

  // Any thread but the loop's. Runs onStop on the loop's thread (the owner
  // cancels its calls there), drops the timers, goes on until every call has
  // ended and every posted task has run, then ends the thread. Later calls
  // only wait for that.
  void Stop(Task onStop = {});

 private:
  // The doorbell's tag: another thread posted work.
  struct Doorbell final : Completion {
    explicit Doorbell(LinkLoop& loop) : loop(loop) {}
    void Done(bool ok) override;
    LinkLoop& loop;
  };

  void Run();
  void RunPosted();
  void RunDueTimers();
  // When the loop must wake next: the earliest timer, or never.
  gpr_timespec NextWake() const;

  grpc::CompletionQueue queue_;
  Doorbell doorbellTag_{*this};

  std::mutex mu_;  // guards the four below
  std::vector<Task> posted_;
  grpc::Alarm doorbell_;
  bool doorbellSet_ = false;
  bool ended_ = false;  // the loop has ended: Post refuses

  // The loop's thread only.
  std::map<Timer, Task> timers_;
  std::uint64_t nextTimer_ = 0;
  int calls_ = 0;
  bool stopping_ = false;

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace orvane::rpc

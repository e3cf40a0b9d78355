#include "rpc/link_loop.h"

#include <grpc/support/time.h>

#include "platform/thread_name.h"

namespace orvane::rpc {

LinkLoop::LinkLoop() : thread_([this] { Run(); }) {}

LinkLoop::~LinkLoop() {
  Stop();
}

bool LinkLoop::Post(Task task) {
  std::lock_guard lock(mu_);
  if (ended_) return false;
  posted_.push_back(std::move(task));
  if (!doorbellSet_) {
    // Due before any time at all: the runtime hands the tag back at once (a
    // deadline of "now" is rounded up to its next millisecond tick, which
    // made each post cost about 0.8 ms). The alarm is set again only after
    // it has come back (doorbellSet_ is cleared then).
    doorbellSet_ = true;
    doorbell_.Set(&queue_, gpr_inf_past(GPR_CLOCK_MONOTONIC), &doorbellTag_);
  }
  return true;
}

void LinkLoop::Doorbell::Done(bool) {
  {
    std::lock_guard lock(loop.mu_);
    loop.doorbellSet_ = false;
  }
  loop.RunPosted();
}

LinkLoop::Timer LinkLoop::After(Clock::duration delay, Task task) {
  const Timer timer{Clock::now() + delay, ++nextTimer_};
  if (!stopping_) timers_.emplace(timer, std::move(task));
  return timer;
}

void LinkLoop::Cancel(const Timer& timer) {
  timers_.erase(timer);
}

void LinkLoop::Stop(Task onStop) {
  if (!thread_.joinable()) return;
  (void)Post([this, onStop = std::move(onStop)] {
    if (stopping_) return;
    stopping_ = true;
    timers_.clear();
    if (onStop) onStop();
  });
  thread_.join();
}

void LinkLoop::RunPosted() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(posted_);
  }
  for (Task& task : tasks) task();
}

void LinkLoop::RunDueTimers() {
  while (!timers_.empty() && timers_.begin()->first.at <= Clock::now()) {
    Task task = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    task();
  }
}

gpr_timespec LinkLoop::NextWake() const {
  if (timers_.empty()) return gpr_inf_future(GPR_CLOCK_MONOTONIC);
  const auto wait = timers_.begin()->first.at - Clock::now();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_nanos(nanos > 0 ? nanos : 0, GPR_TIMESPAN));
}

void LinkLoop::Run() {
  platform::NameThread("agent-link");
  while (true) {
    RunDueTimers();
    if (stopping_ && calls_ == 0) {
      // Nothing of ours is on the queue but, perhaps, the doorbell: once no
      // task is waiting either, Post refuses from here on.
      std::lock_guard lock(mu_);
      if (posted_.empty()) {
        ended_ = true;
        break;
      }
    }
    void* tag = nullptr;
    bool ok = false;
    if (queue_.AsyncNext(&tag, &ok, NextWake()) == grpc::CompletionQueue::GOT_EVENT) {
      static_cast<Completion*>(tag)->Done(ok);
    }
  }
  queue_.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue_.Next(&tag, &ok)) {
    // Only the doorbell can be left; the tasks it rang for have run.
  }
}

}  // namespace orvane::rpc

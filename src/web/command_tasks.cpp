#include "web/command_tasks.h"

#include <exception>
#include <utility>

#include "platform/thread_name.h"

namespace orvane::web {

CommandTasks::StartResult CommandTasks::Start(Task task) {
  // Declared before the lock, so these joins happen after it is released.
  std::vector<std::jthread> done;
  std::lock_guard lock(mu_);
  done = TakeFinished();
  if (stopping_) return text::Fail(Refusal{true, "the bridge is stopping"});
  if (running_ >= limit_) return text::Fail(Refusal{true, "too many commands in progress"});
  const std::uint64_t id = nextId_++;
  auto slot = threads_.end();
  try {
    slot = threads_.try_emplace(id).first;
    // The new thread reports its end under this lock, so it is in the map
    // before it can.
    slot->second = std::jthread([this, id, task = std::move(task)](std::stop_token stop) {
      platform::NameThread("bridge-command");
      task(stop);
      Finish(id);
    });
  } catch (const std::exception& e) {
    if (slot != threads_.end()) threads_.erase(slot);
    return text::Fail(Refusal{false, e.what()});
  }
  ++running_;
  return {};
}

std::size_t CommandTasks::Running() {
  std::lock_guard lock(mu_);
  return running_;
}

void CommandTasks::StopAndJoin() {
  std::map<std::uint64_t, std::jthread> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    all.swap(threads_);
    finished_.clear();
  }
  for (auto& [id, thread] : all) thread.request_stop();
  all.clear();  // joins each
}

void CommandTasks::Finish(std::uint64_t id) {
  std::lock_guard lock(mu_);
  --running_;
  finished_.push_back(id);
}

std::vector<std::jthread> CommandTasks::TakeFinished() {
  std::vector<std::jthread> done;
  for (std::uint64_t id : finished_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;  // taken by StopAndJoin
    done.push_back(std::move(it->second));
    threads_.erase(it);
  }
  finished_.clear();
  return done;
}

}  // namespace orvane::web

#include "web/command_queue.h"

#include <utility>

namespace orvane::web {

CommandQueue::AdmitResult CommandQueue::Admit(Message command, std::function<void()> finished) {
  std::lock_guard lock(mu_);
  if (stopping_) return text::Fail(Refusal{true, "the bridge is stopping"});
  if (running_.size() >= limit_) return text::Fail(Refusal{true, "too many commands in progress"});
  const std::uint64_t id = ++nextId_;
  running_.emplace(id, std::move(finished));
  admitted_.push_back({id, std::move(command)});
  if (signal_ != nullptr) signal_->notify();
  return {};
}

void CommandQueue::attach(records::ConsumerSignal* signal) {
  std::lock_guard lock(mu_);
  signal_ = signal;
}

std::vector<CommandQueue::Admitted> CommandQueue::TakeAdmitted() {
  std::lock_guard lock(mu_);
  return std::exchange(admitted_, {});
}

std::vector<CommandQueue::Answered> CommandQueue::TakeAnswered() {
  std::vector<Answered> answered;
  std::lock_guard lock(mu_);
  for (auto& [id, reply] : replies_) {
    auto at = running_.find(id);
    answered.push_back({std::move(reply), std::move(at->second)});
    running_.erase(at);
  }
  replies_.clear();
  if (running_.empty()) over_.notify_all();
  return answered;
}

void CommandQueue::Reply(std::uint64_t id, Envelope reply) {
  std::lock_guard lock(mu_);
  auto at = running_.find(id);
  if (at == running_.end()) return;  // ended by StopAndWait
  if (!stopping_) {
    replies_.emplace_back(id, std::move(reply));
    if (signal_ != nullptr) signal_->notify();
    return;
  }
  // Under the lock: once StopAndWait has seen the last command over, the
  // bridge it belongs to may go, and nothing here may touch it after that.
  if (at->second) at->second();
  running_.erase(at);
  if (running_.empty()) over_.notify_all();
}

std::size_t CommandQueue::Running() {
  std::lock_guard lock(mu_);
  return running_.size();
}

void CommandQueue::StopAndWait() {
  std::vector<std::function<void()>> finished;
  std::unique_lock lock(mu_);
  stopping_ = true;
  // Not carried out, or answered and not taken on: over now.
  for (const Admitted& command : admitted_) {
    finished.push_back(std::move(running_[command.id]));
    running_.erase(command.id);
  }
  for (const auto& reply : replies_) {
    finished.push_back(std::move(running_[reply.first]));
    running_.erase(reply.first);
  }
  admitted_.clear();
  replies_.clear();
  lock.unlock();
  Finish(finished);
  lock.lock();
  over_.wait(lock, [&] { return running_.empty(); });
}

void CommandQueue::Finish(std::vector<std::function<void()>>& finished) {
  for (auto& f : finished) {
    if (f) f();
  }
}

}  // namespace orvane::web

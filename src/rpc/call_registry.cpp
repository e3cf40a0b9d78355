#include "rpc/call_registry.h"

#include <functional>

namespace orvane::rpc {

void CallRegistry::Add(grpc::ClientContext* context) {
  std::lock_guard lock(mu_);
  if (closed_) {
    context->TryCancel();  // takes effect when the call starts
    return;
  }
  calls_.insert(context);
}

void CallRegistry::Remove(grpc::ClientContext* context) {
  bool nowIdle = false;
  {
    std::lock_guard lock(mu_);
    nowIdle = calls_.erase(context) > 0 && calls_.empty();
  }
  if (nowIdle) idle_.notify_all();
}

void CallRegistry::CloseAll() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // Under the lock: a context cannot be removed (and destroyed) meanwhile.
  for (grpc::ClientContext* context : calls_) context->TryCancel();
  calls_.clear();
  idle_.notify_all();
}

bool CallRegistry::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool CallRegistry::WaitWhileBusy(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  std::unique_lock lock(mu_);
  return !idle_.wait_until(lock, stop, deadline, [&] { return closed_ || calls_.empty(); }) &&
         !stop.stop_requested();
}

bool CallRegistry::WaitForClose(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  std::unique_lock lock(mu_);
  return idle_.wait_until(lock, stop, deadline, [&] { return closed_; });
}

TrackedContext::TrackedContext(std::shared_ptr<CallRegistry> calls, std::stop_token stop)
    : calls_(std::move(calls)) {
  if (calls_) calls_->Add(&context_);
  if (stop.stop_possible()) {
    onStop_.emplace(stop, std::function<void()>([this] { context_.TryCancel(); }));
  }
}

TrackedContext::~TrackedContext() {
  onStop_.reset();
  if (calls_) calls_->Remove(&context_);
}

}  // namespace orvane::rpc

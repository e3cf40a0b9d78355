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
  std::lock_guard lock(mu_);
  calls_.erase(context);
}

void CallRegistry::CloseAll() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // Under the lock: a context cannot be removed (and destroyed) meanwhile.
  for (grpc::ClientContext* context : calls_) context->TryCancel();
  calls_.clear();
}

bool CallRegistry::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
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

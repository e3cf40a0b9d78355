// The calls in flight on one connection. The runtime has no way to close a
// channel, so replacing a handle cancels every call still running on it and
// every call started on it afterwards.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_set>

#include <grpcpp/client_context.h>

namespace orvane::rpc {

class CallRegistry {
 public:
  // Registers a context; on a closed registry the context is cancelled at
  // once, so the call it is used for fails instead of reaching the agent.
  void Add(grpc::ClientContext* context);
  void Remove(grpc::ClientContext* context);
  // Cancels every registered call and every later one.
  void CloseAll();
  bool Closed() const;
  // Waits until no call is in flight (or the registry is closed), at most
  // until the deadline or the stop. True when calls were in flight all along.
  bool WaitWhileBusy(std::chrono::steady_clock::time_point deadline, std::stop_token stop);
  // Waits until the registry is closed, at most until the deadline or the
  // stop. True when it was closed.
  bool WaitForClose(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

 private:
  mutable std::mutex mu_;
  std::condition_variable_any idle_;
  std::unordered_set<grpc::ClientContext*> calls_;
  bool closed_ = false;
};

// A call context registered with a handle's registry for its lifetime, and
// optionally cancelled when a stop token fires (tests stopping the pollers).
class TrackedContext {
 public:
  explicit TrackedContext(std::shared_ptr<CallRegistry> calls, std::stop_token stop = {});
  ~TrackedContext();
  TrackedContext(const TrackedContext&) = delete;
  TrackedContext& operator=(const TrackedContext&) = delete;

  grpc::ClientContext* Get() { return &context_; }

 private:
  std::shared_ptr<CallRegistry> calls_;
  grpc::ClientContext context_;
  std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

}  // namespace orvane::rpc

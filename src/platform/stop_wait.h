// The one way a long-lived task sleeps: until a time passes or its stop
// token fires, whichever comes first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace orvane::platform {

// Sleeps until the deadline or until stop is requested. True when stop was
// requested (before or during the wait): the caller's task should end.
template <typename Clock, typename Duration>
bool WaitUntil(std::stop_token stop, std::chrono::time_point<Clock, Duration> deadline) {
  std::mutex mu;
  std::condition_variable_any wake;  // woken only by the stop token
  std::unique_lock lock(mu);
  wake.wait_until(lock, stop, deadline, [] { return false; });
  return stop.stop_requested();
}

// Sleeps for the period or until stop is requested; true when stopped.
template <typename Rep, typename Period>
bool WaitFor(std::stop_token stop, std::chrono::duration<Rep, Period> period) {
  return WaitUntil(stop, std::chrono::steady_clock::now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(period));
}

}  // namespace orvane::platform

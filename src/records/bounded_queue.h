// A bounded first-in-first-out hand-off queue between tasks: blocking push
// while full, blocking pop while empty, a non-blocking offer, and an optional
// close after which the remaining items still come out.
//
// Waits take a std::stop_token so that a task parked on a queue can be
// stopped (the back end's owner stops its tasks when it goes).
//
// A consumer that takes from several queues attaches one ConsumerSignal to
// each of them and waits on that instead of on any one queue. A producer
// that must not block (one task serving several queues) uses try_move_in
// and attaches a room callback, which the queue calls when a full queue
// gives up an item.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace orvane::records {

// Wakes the one consumer of several queues: each queue attached to it
// notifies it whenever an item arrives.
class ConsumerSignal {
 public:
  // Producers, through the queues. While a signal is pending (a burst the
  // consumer has not woken for yet) this is one atomic exchange.
  void notify() {
    if (pending_.exchange(true, std::memory_order_acq_rel)) return;
    // Taking the lock orders this after a consumer's check of pending_, so
    // a consumer about to sleep cannot miss the wake-up.
    { std::lock_guard lock(mu_); }
    wake_.notify_one();
  }

  // Consumer: waits until an item arrived since the last wait returned, the
  // deadline passed, or stop was requested; true when an item arrived. The
  // consumer takes what is queued after this returns, so an item that
  // arrives meanwhile is taken now or wakes the next wait.
  template <typename Clock, typename Duration>
  bool wait_until(std::chrono::time_point<Clock, Duration> deadline, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    wake_.wait_until(lock, stop, deadline, [&] { return pending_.load(std::memory_order_acquire); });
    return pending_.exchange(false, std::memory_order_acq_rel);
  }

 private:
  std::atomic<bool> pending_{false};
  std::mutex mu_;
  std::condition_variable_any wake_;
};

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits while the queue is full. False when the queue is closed or the
  // stop token fired before there was room; the item is then not queued.
  bool push(T item, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    if (signal_ != nullptr) signal_->notify();
    lock.unlock();
    notEmpty_.notify_one();
    return true;
  }

  // Waits while the queue is full, then moves in as many of items[next..] as
  // there is room for, in order, under one lock, and advances next past
  // them. False, with nothing moved, when the queue is closed or the stop
  // token fired first.
  bool push_some(std::vector<T>& items, std::size_t& next, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_ || items_.size() >= capacity_) return false;
    const std::size_t count = std::min(capacity_ - items_.size(), items.size() - next);
    for (std::size_t i = 0; i < count; ++i) items_.push_back(std::move(items[next++]));
    if (signal_ != nullptr) signal_->notify();
    lock.unlock();
    notEmpty_.notify_all();
    return true;
  }

  // Never waits: false when the queue is full or closed.
  bool try_push(T item) { return try_move_in(item); }

  // Never waits: moves the item in when there is room (true); otherwise it
  // is left as it was, for a later try.
  bool try_move_in(T& item) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
      if (signal_ != nullptr) signal_->notify();
    }
    notEmpty_.notify_one();
    return true;
  }

  // Waits while the queue is empty and open. Empty result when the queue is
  // closed and drained, or when the stop token fired.
  std::optional<T> pop(std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, stop, [&] { return closed_ || !items_.empty(); });
    return takeLocked(lock);
  }

  // Waits as pop does, then takes everything queued, up to max items, in
  // one step: a consumer behind a bursty producer wakes once per burst.
  std::vector<T> pop_some(std::size_t max, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, stop, [&] { return closed_ || !items_.empty(); });
    return takeSomeLocked(lock, max);
  }

  // Never waits: what is queued now, up to max items.
  std::vector<T> try_pop_some(std::size_t max) {
    std::unique_lock lock(mu_);
    return takeSomeLocked(lock, max);
  }

  // As pop, but gives up after the timeout.
  template <typename Rep, typename Period>
  std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    notEmpty_.wait_for(lock, stop, timeout, [&] { return closed_ || !items_.empty(); });
    return takeLocked(lock);
  }

  std::optional<T> try_pop() {
    std::unique_lock lock(mu_);
    return takeLocked(lock);
  }

  // After close, pushes fail and pops drain what is left, then come back empty.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  // From now on every push also notifies signal (null: none). Once this
  // returns with null, no push touches the signal it replaced.
  void attach(ConsumerSignal* signal) {
    std::lock_guard lock(mu_);
    signal_ = signal;
  }

  // From now on every take from a full queue calls room, under the queue's
  // lock (it must not touch the queue; posting a wake-up is what it is for).
  // Once this returns with an empty function, no take calls the one it
  // replaced.
  void attachRoom(std::function<void()> room) {
    std::lock_guard lock(mu_);
    room_ = std::move(room);
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  std::vector<T> takeSomeLocked(std::unique_lock<std::mutex>& lock, std::size_t max) {
    std::vector<T> taken;
    const std::size_t count = std::min(max, items_.size());
    if (count > 0) tellRoomLocked();
    taken.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      taken.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    lock.unlock();
    if (count > 0) notFull_.notify_all();
    return taken;
  }

  std::optional<T> takeLocked(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) return std::nullopt;
    tellRoomLocked();
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    notFull_.notify_one();
    return item;
  }

  // Before a take: a producer waiting for room learns it is coming.
  void tellRoomLocked() {
    if (room_ && items_.size() >= capacity_) room_();
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any notEmpty_;
  std::condition_variable_any notFull_;
  std::deque<T> items_;
  bool closed_ = false;
  ConsumerSignal* signal_ = nullptr;
  std::function<void()> room_;
};

}  // namespace orvane::records

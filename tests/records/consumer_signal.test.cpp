// One consumer waiting on several bounded queues through a ConsumerSignal.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "records/bounded_queue.h"

namespace orvane::records {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A deadline no test reaches: a wait that returns did so for its event.
Clock::time_point Never() {
  return Clock::now() + std::chrono::hours(1);
}

TEST(ConsumerSignal, APushToAnyAttachedQueueWakesTheWaitingConsumer) {
  BoundedQueue<int> a(4);
  BoundedQueue<int> b(4);
  ConsumerSignal signal;
  a.attach(&signal);
  b.attach(&signal);
  for (auto* queue : {&a, &b}) {
    std::thread consumer([&] { EXPECT_TRUE(signal.wait_until(Never())); });
    EXPECT_TRUE(queue->push(1));
    consumer.join();
  }
  EXPECT_EQ(a.try_pop_some(8).size() + b.try_pop_some(8).size(), 2u);
}

TEST(ConsumerSignal, EveryKindOfPushSignalsAndASignalBeforeTheWaitIsKept) {
  BoundedQueue<int> q(8);
  ConsumerSignal signal;
  q.attach(&signal);
  const auto past = Clock::now() - 1s;
  EXPECT_FALSE(signal.wait_until(past)) << "nothing arrived yet";
  EXPECT_TRUE(q.push(1));
  EXPECT_TRUE(signal.wait_until(past));
  EXPECT_FALSE(signal.wait_until(past)) << "one arrival, one wake-up";
  EXPECT_TRUE(q.try_push(2));
  EXPECT_TRUE(signal.wait_until(past));
  std::vector<int> items = {3, 4};
  std::size_t next = 0;
  EXPECT_TRUE(q.push_some(items, next));
  EXPECT_TRUE(signal.wait_until(past));
}

TEST(ConsumerSignal, StopEndsTheWaitAndADetachedQueueNoLongerSignals) {
  BoundedQueue<int> q(4);
  ConsumerSignal signal;
  q.attach(&signal);
  std::stop_source stop;
  std::thread consumer([&] { EXPECT_FALSE(signal.wait_until(Never(), stop.get_token())); });
  stop.request_stop();
  consumer.join();
  q.attach(nullptr);
  EXPECT_TRUE(q.push(1));
  EXPECT_FALSE(signal.wait_until(Clock::now() - 1s));
}

}  // namespace
}  // namespace orvane::records

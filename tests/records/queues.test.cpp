#include "records/queues.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace orvane::records {
namespace {

using namespace std::chrono_literals;

TEST(HandOffQueues, AFullProducerBlocksAt1024AndNothingIsLost) {
  HandOffQueues queues;
  std::atomic<int> pushed = 0;
  std::jthread producer([&] {
    for (int i = 0; i < 3000; ++i) {
      auto log = std::make_shared<launcher::OrvaneLog>();
      log->set_content(std::to_string(i));
      queues.logs.push(std::move(log));
      ++pushed;
    }
  });
  ASSERT_TRUE([&] {
    for (int i = 0; i < 200 && pushed < 1024; ++i) std::this_thread::sleep_for(10ms);
    return pushed == 1024;
  }());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pushed.load(), 1024);  // still blocked
  EXPECT_EQ(queues.logs.size(), 1024u);
  for (int i = 0; i < 3000; ++i) {
    auto entry = queues.logs.pop_for(5s);
    ASSERT_TRUE(entry.has_value());
    ASSERT_EQ((*entry)->content(), std::to_string(i));
  }
  EXPECT_EQ(pushed.load(), 3000);
}

// The fan-in takes what a burst queued in one step; the order holds, no
// item is taken twice or lost, and a producer blocked on a full queue goes on.
TEST(BoundedQueue, PopSomeTakesBurstsInOrderAndFreesABlockedProducer) {
  BoundedQueue<int> queue(100);
  std::jthread producer([&] {
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(queue.push(i));
    queue.close();
  });
  int expected = 0;
  std::size_t largest = 0;
  while (true) {
    std::vector<int> batch = queue.pop_some(64);
    if (batch.empty()) break;  // closed and drained
    largest = std::max(largest, batch.size());
    for (int item : batch) ASSERT_EQ(item, expected++);
  }
  EXPECT_EQ(expected, 5000);
  EXPECT_LE(largest, 64u);

  BoundedQueue<int> empty(4);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_TRUE(empty.pop_some(8, stop.get_token()).empty());  // a stop ends the wait
}

// The fan-in hands a run to the hub's inbox under as few locks as its room
// allows: a run longer than the room goes in pieces, in order, the producer
// waiting between them; a closed queue or a stop takes nothing.
TEST(BoundedQueue, PushSomeMovesARunInOrderAsRoomAllows) {
  BoundedQueue<int> queue(8);
  std::jthread producer([&] {
    std::vector<int> run(100);
    for (int i = 0; i < 100; ++i) run[i] = i;
    std::size_t next = 0;
    while (next < run.size()) {
      const std::size_t before = next;
      ASSERT_TRUE(queue.push_some(run, next));
      ASSERT_GT(next, before);
      ASSERT_LE(next - before, 8u);
    }
    queue.close();
  });
  int expected = 0;
  while (auto item = queue.pop_for(5s)) ASSERT_EQ(*item, expected++);
  EXPECT_EQ(expected, 100);

  std::vector<int> rest{1, 2};
  std::size_t next = 0;
  EXPECT_FALSE(queue.push_some(rest, next));  // closed
  EXPECT_EQ(next, 0u);

  BoundedQueue<int> full(1);
  ASSERT_TRUE(full.push(0));
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(full.push_some(rest, next, stop.get_token()));  // a stop ends the wait
  EXPECT_EQ(next, 0u);
  EXPECT_EQ(full.size(), 1u);
}

// A producer that never blocks: what does not fit stays with it, and the
// queue tells it when a take from the full queue makes room, once per such
// take and never after the callback is detached.
TEST(BoundedQueue, TryMoveInKeepsWhatDoesNotFitAndRoomIsToldWhenAFullQueueGivesUpAnItem) {
  BoundedQueue<std::unique_ptr<int>> queue(2);
  int told = 0;
  queue.attachRoom([&] { ++told; });
  auto one = std::make_unique<int>(1);
  auto two = std::make_unique<int>(2);
  auto three = std::make_unique<int>(3);
  ASSERT_TRUE(queue.try_move_in(one));
  ASSERT_TRUE(queue.try_move_in(two));
  EXPECT_EQ(one, nullptr);  // moved in
  EXPECT_FALSE(queue.try_move_in(three));
  ASSERT_NE(three, nullptr);  // still the producer's
  EXPECT_EQ(*three, 3);
  EXPECT_EQ(told, 0);
  EXPECT_EQ(**queue.try_pop(), 1);  // from full: room
  EXPECT_EQ(told, 1);
  EXPECT_EQ(**queue.try_pop(), 2);  // not full before: nothing to tell
  EXPECT_EQ(told, 1);
  ASSERT_TRUE(queue.try_move_in(three));
  auto four = std::make_unique<int>(4);
  ASSERT_TRUE(queue.try_move_in(four));
  EXPECT_EQ(queue.try_pop_some(8).size(), 2u);  // a batch from full: once
  EXPECT_EQ(told, 2);
  queue.attachRoom({});
  auto five = std::make_unique<int>(5);
  auto six = std::make_unique<int>(6);
  ASSERT_TRUE(queue.try_move_in(five) && queue.try_move_in(six));
  queue.try_pop();
  EXPECT_EQ(told, 2);
}

TEST(HandOffQueues, EachQueueHasItsCapacityAndItsName) {
  HandOffQueues queues;
  EXPECT_EQ(queues.StatsQueue().capacity(), 1024u);
  EXPECT_EQ(queues.LogQueue().capacity(), 1024u);
  EXPECT_EQ(queues.VNodeConfigQueue().capacity(), 1024u);
  EXPECT_EQ(&queues.StatsQueue(), &queues.stats);
  EXPECT_EQ(&queues.LogQueue(), &queues.logs);
  EXPECT_EQ(&queues.VNodeConfigQueue(), &queues.vnodeConfigs);
}

TEST(OrvaneStats, ToJsonFlattensPresentSectionsInOrder) {
  OrvaneStats s;
  s.AppVersion = "v1.0.7";
  EXPECT_EQ(*s.ToJson(), R"({"connected":false,"app_version":"v1.0.7","app_built_at":""})");

  auto status = std::make_shared<launcher::OrvaneStatus>();
  status->set_mq_connected(true);
  status->set_offline_queue_length(-1);
  auto info = std::make_shared<launcher::OrvaneInfo>();
  info->set_version("1.2");
  s.Status = status;
  s.Info = info;
  s.Connected = true;
  EXPECT_EQ(*s.ToJson(),
            R"({"connected":true,"app_version":"v1.0.7","app_built_at":"","version":"1.2","git_commit":"",)"
            R"("build_date":"","start_time":"","ip_addresses":null,"goos":"","goarch":"","goversion":"",)"
            R"("hostname":"","mq_connected":true,"cmd_queue_length":0,"offline_queue_length":-1})");
}

TEST(OrvaneStats, ANonFiniteDoubleHasNoJsonForm) {
  OrvaneStats s;
  auto sys = std::make_shared<launcher::SystemStats>();
  sys->set_avg_load1(INFINITY);
  s.System = sys;
  EXPECT_FALSE(s.ToJson().has_value());
}

}  // namespace
}  // namespace orvane::records

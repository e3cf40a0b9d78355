#include "platform/stop_wait.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// A task parked in an hour-long wait ends as soon as it is asked to stop.
TEST(WaitFor, WakesWhenStopIsRequested) {
  std::promise<void> waiting;
  std::promise<bool> result;
  std::jthread task([&](std::stop_token stop) {
    waiting.set_value();
    result.set_value(WaitFor(stop, 1h));
  });
  waiting.get_future().wait();
  auto ended = result.get_future();
  task.request_stop();
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready) << "the wait did not end on stop";
  EXPECT_TRUE(ended.get());
}

TEST(WaitFor, WakesWhenStopIsRequestedBeforeTheWait) {
  std::stop_source source;
  source.request_stop();
  auto ended = std::async(std::launch::async, [&] { return WaitFor(source.get_token(), 1h); });
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
}

// Without a stop request the wait lasts its whole period and says so.
TEST(WaitFor, RunsTheWholePeriodWithoutAStop) {
  std::stop_source source;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitFor(source.get_token(), 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_FALSE(WaitFor(std::stop_token{}, 1ms));  // a token that can never stop
  EXPECT_FALSE(WaitUntil(source.get_token(), std::chrono::steady_clock::now() - 1s));  // already past
}

TEST(WaitUntil, WakesWhenStopIsRequested) {
  std::stop_source source;
  auto ended = std::async(std::launch::async, [&] {
    return WaitUntil(source.get_token(), std::chrono::steady_clock::now() + 1h);
  });
  EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);  // still waiting
  source.request_stop();
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
}

}  // namespace
}  // namespace orvane::platform

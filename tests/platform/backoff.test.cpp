#include "platform/backoff.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, GrowsByItsFactorWithinItsBounds) {
  struct Case {
    std::chrono::milliseconds current, expect;
  };
  constexpr Backoff<std::chrono::milliseconds> pause{1ms, 1000ms};
  const Case cases[] = {{1ms, 2ms}, {2ms, 4ms}, {512ms, 1000ms}, {1000ms, 1000ms}, {0ms, 1ms}};
  for (const auto& c : cases) EXPECT_EQ(pause.After(c.current), c.expect) << c.current.count();
  // A ceiling below the first step keeps the first.
  EXPECT_EQ((Backoff<std::chrono::milliseconds>{10ms, 1ms}.After(5ms)), 10ms);
  // Counts grow the same way, by any factor.
  EXPECT_EQ((Backoff<int>{1, 64}.After(32)), 64);
  EXPECT_EQ((Backoff<int>{1, 64}.After(64)), 64);
  EXPECT_EQ((Backoff<int>{1, 100, 3}.After(9)), 27);
}

}  // namespace
}  // namespace orvane::platform

#include "rpc/call_registry.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace orvane::rpc {
namespace {

using namespace std::chrono_literals;

// What the agent link's watcher relies on: while calls are in flight it
// sleeps, and whatever ends that state wakes it at once.
TEST(CallRegistry, WaitWhileBusyEndsWithTheLastCallTheCloseOrTheStop) {
  struct Case {
    const char* what;
    void (*end)(CallRegistry&, grpc::ClientContext&, std::stop_source&);
  };
  const Case cases[] = {
      {"last call removed", [](CallRegistry& r, grpc::ClientContext& c, std::stop_source&) { r.Remove(&c); }},
      {"registry closed", [](CallRegistry& r, grpc::ClientContext&, std::stop_source&) { r.CloseAll(); }},
      {"stop requested", [](CallRegistry&, grpc::ClientContext&, std::stop_source& s) { s.request_stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallRegistry registry;
    grpc::ClientContext call;
    registry.Add(&call);
    std::stop_source stop;
    auto waited = std::async(std::launch::async, [&] {
      return registry.WaitWhileBusy(std::chrono::steady_clock::now() + 60s, stop.get_token());
    });
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);  // still busy: still waiting
    c.end(registry, call, stop);
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(waited.get());
    registry.Remove(&call);
  }
}

TEST(CallRegistry, WaitWhileBusyReportsCallsThatOutlastTheDeadline) {
  CallRegistry registry;
  EXPECT_FALSE(registry.WaitWhileBusy(std::chrono::steady_clock::now() + 30s, {}));  // idle: at once

  grpc::ClientContext first, second;
  registry.Add(&first);
  registry.Add(&second);
  std::jthread removeOne([&] {
    std::this_thread::sleep_for(20ms);
    registry.Remove(&first);  // one call is still in flight: no wake-up that ends the wait
  });
  EXPECT_TRUE(registry.WaitWhileBusy(std::chrono::steady_clock::now() + 200ms, {}));
  registry.Remove(&second);
}

// Between calls on a READY connection the watcher waits for a switch (which
// closes the registry): calls coming and going do not end that wait, the
// close and the stop do, and the deadline bounds it.
TEST(CallRegistry, WaitForCloseEndsWithTheCloseOrTheStopNotWithCalls) {
  {
    CallRegistry registry;
    std::stop_source stop;
    auto waited = std::async(std::launch::async, [&] {
      return registry.WaitForClose(std::chrono::steady_clock::now() + 60s, stop.get_token());
    });
    grpc::ClientContext call;
    registry.Add(&call);
    registry.Remove(&call);  // the last call ends: not a close
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
    registry.CloseAll();
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(waited.get());
  }
  {
    CallRegistry registry;
    std::stop_source stop;
    auto waited = std::async(std::launch::async, [&] {
      return registry.WaitForClose(std::chrono::steady_clock::now() + 60s, stop.get_token());
    });
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(waited.get());
  }
  CallRegistry registry;
  EXPECT_FALSE(registry.WaitForClose(std::chrono::steady_clock::now() + 50ms, {}));  // the deadline
}

}  // namespace
}  // namespace orvane::rpc

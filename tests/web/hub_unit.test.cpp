// The hub on its own: scripted clients and a post that the test runs, so
// every step of the copying is seen without sockets or a network thread.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "web/hub.h"

namespace orvane::testing {
namespace {

using web::Envelope;
using web::Hub;

Envelope Env(const std::string& text) {
  return std::make_shared<const std::string>(text);
}

std::vector<Envelope> Envs(int from, int to) {
  std::vector<Envelope> out;
  for (int i = from; i < to; ++i) out.push_back(Env(std::to_string(i)));
  return out;
}

std::vector<std::string> Texts(const std::vector<Envelope>& envelopes) {
  std::vector<std::string> out;
  for (const auto& e : envelopes) out.push_back(*e);
  return out;
}

std::vector<std::string> Numbers(int from, int to) {
  return Texts(Envs(from, to));
}

// A client whose send queue holds `capacity` envelopes.
struct FakeClient : web::HubClient {
  explicit FakeClient(std::size_t capacity = 1000) : capacity(capacity) {}
  bool Offer(const Envelope& envelope) override {
    if (closed || got.size() >= capacity) return false;
    got.push_back(envelope);
    return true;
  }
  void CloseSend() override {
    closed = true;
    ++closes;
  }
  std::size_t capacity;
  std::vector<Envelope> got;
  bool closed = false;
  int closes = 0;
};

// What the hub posts waits here until the test runs it on its own thread,
// which thus is the hub's thread. Posting is allowed from any thread.
struct ManualPost {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  int posted = 0;
  Hub::Post post() {
    return [this](std::function<void()> f) {
      std::lock_guard lock(mu);
      tasks.push_back(std::move(f));
      ++posted;
    };
  }
  int Posted() {
    std::lock_guard lock(mu);
    return posted;
  }
  // Runs one posted task; false when there was none.
  bool RunOne() {
    std::function<void()> f;
    {
      std::lock_guard lock(mu);
      if (tasks.empty()) return false;
      f = std::move(tasks.front());
      tasks.pop_front();
    }
    f();
    return true;
  }
  void RunAll() {
    while (RunOne()) {
    }
  }
};

Hub::Post InlinePost() {
  return [](std::function<void()> f) { f(); };
}

TEST(HubUnit, EveryClientGetsEveryEnvelopeInTheOrderHandedOver) {
  auto hub = std::make_shared<Hub>(InlinePost());
  auto a = std::make_shared<FakeClient>();
  auto b = std::make_shared<FakeClient>();
  hub->Register(a);
  hub->Register(b);
  ASSERT_TRUE(hub->Broadcast(Env("0")));
  // A run longer than the inbox goes through in its order.
  std::vector<Envelope> run = Envs(1, 200);
  ASSERT_TRUE(hub->BroadcastAll(run));
  ASSERT_TRUE(hub->Broadcast(Env("200")));
  EXPECT_EQ(Texts(a->got), Numbers(0, 201));
  EXPECT_EQ(Texts(b->got), Numbers(0, 201));
  // The same copy goes to both: each envelope is encoded once.
  for (std::size_t i = 0; i < a->got.size(); ++i) EXPECT_EQ(a->got[i].get(), b->got[i].get());
}

TEST(HubUnit, AFullClientIsDroppedAtOnceAndTheOthersStillGetTheEnvelope) {
  auto hub = std::make_shared<Hub>(InlinePost());
  auto before = std::make_shared<FakeClient>();
  auto full = std::make_shared<FakeClient>(2);
  auto after = std::make_shared<FakeClient>();
  hub->Register(before);
  hub->Register(full);
  hub->Register(after);
  std::vector<Envelope> run = Envs(0, 5);
  ASSERT_TRUE(hub->BroadcastAll(run));
  EXPECT_EQ(Texts(before->got), Numbers(0, 5));
  EXPECT_EQ(Texts(after->got), Numbers(0, 5));
  // The third envelope found its queue full: it was closed once and gets
  // nothing more; what it held stays for its writer.
  EXPECT_EQ(Texts(full->got), Numbers(0, 2));
  EXPECT_EQ(full->closes, 1);
  EXPECT_EQ(hub->ClientCount(), 2u);
  // Its connection ending later is no second close.
  hub->Unregister(full);
  EXPECT_EQ(full->closes, 1);
  EXPECT_EQ(hub->ClientCount(), 2u);
}

TEST(HubUnit, UnregisterClosesTheSendQueueOnceAndStopsTheCopies) {
  auto hub = std::make_shared<Hub>(InlinePost());
  auto client = std::make_shared<FakeClient>();
  hub->Register(client);
  hub->Broadcast(Env("a"));
  hub->Unregister(client);
  hub->Unregister(client);
  hub->Broadcast(Env("b"));
  EXPECT_EQ(Texts(client->got), std::vector<std::string>{"a"});
  EXPECT_EQ(client->closes, 1);
  EXPECT_EQ(hub->ClientCount(), 0u);
  // With no client at all, envelopes are taken and dropped.
  EXPECT_TRUE(hub->Broadcast(Env("c")));
}

TEST(HubUnit, OneDrainIsPostedAtATimeAndEachTurnCopiesABoundedBatch) {
  ManualPost loop;
  auto hub = std::make_shared<Hub>(loop.post(), 1000);
  auto client = std::make_shared<FakeClient>();
  hub->Register(client);
  const int n = 2 * static_cast<int>(Hub::kDrainBatch) + 10;
  for (int i = 0; i < n; ++i) ASSERT_TRUE(hub->Broadcast(Env(std::to_string(i))));
  EXPECT_EQ(loop.Posted(), 1) << "one drain is enough for what waits in the inbox";
  EXPECT_TRUE(client->got.empty()) << "copies happen on the hub's thread only";
  // Each turn copies one batch and posts the next, so the clients' writers
  // get their turns in between.
  ASSERT_TRUE(loop.RunOne());
  EXPECT_EQ(client->got.size(), Hub::kDrainBatch);
  ASSERT_TRUE(loop.RunOne());
  EXPECT_EQ(client->got.size(), 2 * Hub::kDrainBatch);
  loop.RunAll();
  EXPECT_EQ(Texts(client->got), Numbers(0, n));
  EXPECT_EQ(loop.Posted(), 3);
  // An envelope after the inbox emptied posts a new drain.
  hub->Broadcast(Env("late"));
  EXPECT_EQ(loop.Posted(), 4);
  loop.RunAll();
  EXPECT_EQ(*client->got.back(), "late");
}

TEST(HubUnit, OfferNowCopiesAtOnceWithoutTheInbox) {
  ManualPost loop;
  auto hub = std::make_shared<Hub>(loop.post());
  auto client = std::make_shared<FakeClient>();
  hub->Register(client);
  hub->Broadcast(Env("queued"));
  hub->OfferNow(Env("now"));
  EXPECT_EQ(Texts(client->got), std::vector<std::string>{"now"});
  loop.RunAll();
  EXPECT_EQ(Texts(client->got), (std::vector<std::string>{"now", "queued"}));
}

// A full inbox holds the sender until the hub's thread makes room; nothing
// is lost and the order stays.
TEST(HubUnit, AFullInboxHoldsTheSenderUntilTheHubTakesItsItems) {
  ManualPost loop;
  auto hub = std::make_shared<Hub>(loop.post(), 4);
  auto client = std::make_shared<FakeClient>();
  hub->Register(client);
  std::vector<Envelope> run = Envs(0, 10);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    EXPECT_TRUE(hub->BroadcastAll(run));
    done = true;
  });
  // The posts come from the sender's thread; the test is the hub's thread.
  while (!done) {
    if (!loop.RunOne()) std::this_thread::yield();
  }
  sender.join();
  loop.RunAll();
  EXPECT_EQ(Texts(client->got), Numbers(0, 10));
}

TEST(HubUnit, AStoppedHubOrAFiredStopTokenFailsTheHandOver) {
  ManualPost loop;
  auto hub = std::make_shared<Hub>(loop.post(), 2);
  // A full inbox and a stop request: the waiting sender gives up.
  ASSERT_TRUE(hub->Broadcast(Env("1")));
  ASSERT_TRUE(hub->Broadcast(Env("2")));
  std::stop_source stop;
  std::thread sender([&] { EXPECT_FALSE(hub->Broadcast(Env("3"), stop.get_token())); });
  stop.request_stop();
  sender.join();
  // A stopped hub takes nothing more and posts nothing more.
  loop.RunAll();
  const int posted = loop.Posted();
  hub->Stop();
  EXPECT_FALSE(hub->Broadcast(Env("4")));
  std::vector<Envelope> run = Envs(0, 3);
  EXPECT_FALSE(hub->BroadcastAll(run));
  EXPECT_EQ(loop.Posted(), posted);
}

}  // namespace
}  // namespace orvane::testing

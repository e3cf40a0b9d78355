// The switch order on its own: a hub whose thread the test runs, a port
// whose generation the test sets, and scripted clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "web/switch_order.h"

namespace orvane::testing {
namespace {

using web::Envelope;
using web::EnvelopeBatch;
using web::kNotFromAgent;

Envelope Env(const std::string& text) {
  return std::make_shared<const std::string>(text);
}

// An agent port that only counts Connects.
class CountingPort : public web::AgentPort {
 public:
  text::Status Connect(std::string_view) override { return {}; }
  UpdateResult UpdateConfig(const launcher::OrvaneConfig&) override { return {}; }
  UpdateResult UpdateVNodeConfig(const launcher::VNodeConfig&) override { return {}; }
  std::uint64_t Generation() const override { return generation.load(); }
  // Atomic because the contention test sets it inside a switch while the fan-in thread reads it.
  std::atomic<std::uint64_t> generation{0};
};

struct RecordingClient : web::HubClient {
  bool Offer(const Envelope& envelope) override {
    got.push_back(*envelope);
    return true;
  }
  void CloseSend() override {}
  std::vector<std::string> got;  // the hub's thread only
};

// The hub's thread: runs what the hub posts, in order, until destroyed.
class HubThread {
 public:
  HubThread()
      : thread_([this](std::stop_token stop) {
          while (true) {
            std::function<void()> task;
            {
              std::unique_lock lock(mu_);
              // The wait returns whether the queue holds anything, even after a stop request. A
              // stop therefore ends the loop only once the queue is empty: with two tasks left at
              // destruction, both still run and the third pass returns.
              ready_.wait(lock, stop, [&] { return !tasks_.empty(); });
              if (tasks_.empty()) return;
              task = std::move(tasks_.front());
              tasks_.pop_front();
            }
            // Runs without the lock held, so a task may post another one without deadlocking on
            // mu_.
            task();
          }
        }) {}
  // The returned function keeps a plain pointer to this object, so the HubThread must outlive the
  // hub that posts through it; the tests declare loop first and so destroy it last.
  web::Hub::Post post() {
    return [this](std::function<void()> f) {
      {
        std::lock_guard lock(mu_);
        tasks_.push_back(std::move(f));
      }
      ready_.notify_one();
    };
  }
  // Runs f on the hub's thread after everything posted before it.
  void RunAndWait(const std::function<void()>& f) {
    std::promise<void> done;
    // The task refers to f and done on the caller's stack, which holds because the caller blocks
    // until set_value. Called from the hub's own thread, this would wait for a task that can only
    // run after it returns.
    post()([&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> tasks_;
  // Declared last, so the mutex, the condition and the queue exist before the thread starts. It is
  // also destroyed first: its destructor requests the stop and joins while they still exist.
  std::jthread thread_;
};

// Envelopes below the current generation go; equal or later ones and those marked kNotFromAgent
// stay in order. With {4, 5, 6} and current 5 only index 0 is dropped.
TEST(EnvelopeBatch, DropsOnlyWhatAnEarlierConnectionAnswered) {
  struct Case {
    std::vector<std::uint64_t> generations;
    std::uint64_t current;
    std::vector<std::size_t> kept;  // indices, in order
  };
  const std::vector<Case> cases = {
      {{3, 3, 3}, 3, {0, 1, 2}}, {{1, 2, kNotFromAgent, 2, 1}, 2, {1, 2, 3}},
      {{1, 1}, 2, {}},           {{kNotFromAgent, 0}, 5, {0}},
      {{4, 5, 6}, 5, {1, 2}},
  };
  for (const Case& c : cases) {
    EnvelopeBatch batch;
    for (std::size_t i = 0; i < c.generations.size(); ++i)
      batch.Add(Env(std::to_string(i)), c.generations[i]);
    batch.DropOlderThan(c.current);
    std::vector<std::string> expected, got;
    std::vector<std::uint64_t> expectedGenerations;
    for (std::size_t i : c.kept) {
      expected.push_back(std::to_string(i));
      expectedGenerations.push_back(c.generations[i]);
    }
    for (const auto& e : batch.Envelopes()) got.push_back(*e);
    EXPECT_EQ(got, expected) << "current " << c.current;
    EXPECT_EQ(batch.Generations(), expectedGenerations);
    // A plain numeric minimum over what was kept; an empty batch has none and must report
    // kNotFromAgent.
    const std::uint64_t oldest = expectedGenerations.empty() ? kNotFromAgent
                                                             : *std::min_element(expectedGenerations.begin(),
                                                                                 expectedGenerations.end());
    EXPECT_EQ(batch.Oldest(), oldest);
  }
  EnvelopeBatch batch;
  batch.Add(Env("x"), 1);
  batch.Clear();
  EXPECT_TRUE(batch.Empty());
  EXPECT_EQ(batch.Oldest(), kNotFromAgent);
}

TEST(SwitchOrderUnit, HandOffPassesTheCurrentAndDropsTheStaleInOrder) {
  HubThread loop;
  auto hub = std::make_shared<web::Hub>(loop.post());
  auto port = std::make_shared<CountingPort>();
  port->generation = 2;
  web::SwitchOrder order(hub, port);
  auto client = std::make_shared<RecordingClient>();
  loop.RunAndWait([&] { hub->Register(client); });
  EnvelopeBatch batch;
  batch.Add(Env("old stats"), 1);
  batch.Add(Env("discovery"), kNotFromAgent);
  batch.Add(Env("new log"), 2);
  batch.Add(Env("old log"), 1);
  ASSERT_TRUE(order.HandOff(batch, {}));
  batch.Clear();
  batch.Add(Env("a"), 2);
  batch.Add(Env("b"), 2);
  ASSERT_TRUE(order.HandOff(batch, {}));
  batch.Clear();
  batch.Add(Env("all stale"), 0);
  // A run that is stale as a whole still counts as handed off: the result is true and nothing
  // reaches the client.
  ASSERT_TRUE(order.HandOff(batch, {}));
  std::vector<std::string> got;
  // Queued behind what was posted so far and copied on the thread that writes got, so the read
  // needs no lock.
  loop.RunAndWait([&] { got = client->got; });
  EXPECT_EQ(got, (std::vector<std::string>{"discovery", "new log", "a", "b"}));
}

// The guarantee under contention: a fan-in handing runs over while switches
// come. Each envelope is stamped with the generation read before it was
// made, as the pollers stamp what they read; after the reply of switch g, no
// envelope of a generation before g arrives, and nothing handed over is
// overtaken.
TEST(SwitchOrderUnit, AfterEachReplyNothingOfAnEarlierGenerationArrives) {
  HubThread loop;
  auto hub = std::make_shared<web::Hub>(loop.post());
  auto port = std::make_shared<CountingPort>();
  auto order = std::make_shared<web::SwitchOrder>(hub, port);
  auto client = std::make_shared<RecordingClient>();
  loop.RunAndWait([&] { hub->Register(client); });

  constexpr int kSwitches = 50;
  std::atomic<bool> switching{true};
  std::thread fanIn([&] {
    EnvelopeBatch batch;
    // Goes on after the last switch until i is a multiple of 7, so a started run is still handed
    // over. If switching ends at i = 10, the loop hands over 7 to 13 and stops at 14.
    for (int i = 0; switching || i % 7 != 0; ++i) {
      // One read serves both text and stamp, so the text tells the checks below which generation
      // HandOff was given. A switch between two reads leaves one run with mixed generations.
      const std::uint64_t generation = port->generation.load();
      batch.Add(Env("d " + std::to_string(generation) + " " + std::to_string(i)), generation);
      if (i % 7 == 6) {
        ASSERT_TRUE(order->HandOff(batch, {}));
        batch.Clear();
      }
    }
  });
  for (int g = 1; g <= kSwitches; ++g) {
    // The new generation and its reply belong to one switch. The callback refers to g, so it has
    // to run before Switch returns.
    order->Switch([&] {
      port->generation = g;
      hub->Broadcast(Env("reply " + std::to_string(g)));
    });
    std::this_thread::yield();
  }
  switching = false;
  fanIn.join();

  std::vector<std::string> got;
  loop.RunAndWait([&] { got = client->got; });
  std::uint64_t replied = 0;
  long lastIndex = -1;
  int replies = 0;
  for (const std::string& text : got) {
    std::istringstream in(text);
    std::string kind;
    std::uint64_t generation = 0;
    in >> kind >> generation;
    if (kind == "reply") {
      ASSERT_EQ(generation, replied + 1) << "replies in order";
      replied = generation;
      ++replies;
      continue;
    }
    long index = 0;
    in >> index;
    // After reply 4, "d 3 17" fails and "d 4 18" passes; a generation ahead of the last reply is
    // allowed.
    ASSERT_GE(generation, replied) << "an envelope of generation " << generation << " after reply "
                                   << replied;
    // Gaps are fine, since stale envelopes are dropped; a repeated or lower index fails. Starting
    // from -1 lets index 0 pass.
    ASSERT_GT(index, lastIndex) << "the fan-in's order";
    lastIndex = index;
  }
  EXPECT_EQ(replies, kSwitches);
}

}  // namespace
}  // namespace orvane::testing

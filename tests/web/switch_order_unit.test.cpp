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

#include <boost/json.hpp>

#include "records/queues.h"
#include "support/process.h"
#include "web/command_queue.h"
#include "web/fan_in.h"
#include "web/switch_order.h"

namespace orvane::testing {
namespace {

using web::Envelope;
using web::EnvelopeBatch;
using web::kNotFromAgent;

Envelope Env(const std::string& text) {
  return std::make_shared<const std::string>(text);
}

// An agent port that only counts Connects, as the agent link does.
class CountingPort : public web::AgentPort {
 public:
  text::Status Connect(std::string_view) override {
    ++generation;
    return {};
  }
  void UpdateConfig(const launcher::OrvaneConfig&, UpdateDone done) override { done({}); }
  void UpdateVNodeConfig(const launcher::VNodeConfig&, UpdateDone done) override { done({}); }
  std::uint64_t Generation() const override { return generation.load(); }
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

// The guarantee under contention: a producer queueing log chunks as the log
// task does (each stamped with the generation read before it was made)
// while "connect" commands come, which the fan-in carries out between two of
// its hand-offs. After the reply of switch g, no chunk of a generation
// before g arrives, and nothing handed over is overtaken.
TEST(SwitchOrderUnit, AfterEachConnectReplyNothingOfAnEarlierGenerationArrives) {
  HubThread loop;
  auto hub = std::make_shared<web::Hub>(loop.post());
  auto port = std::make_shared<CountingPort>();
  auto order = std::make_shared<web::SwitchOrder>(hub, port);
  auto client = std::make_shared<RecordingClient>();
  loop.RunAndWait([&] { hub->Register(client); });
  records::HandOffQueues queues;
  web::CommandQueue commands;
  web::FanInOptions options;
  options.discoveryPeriod = std::chrono::hours(1);
  options.commands = &commands;
  options.agent = port;

  constexpr int kSwitches = 50;
  {
    web::FanIn fanIn(
        queues,
        [order](EnvelopeBatch& run, const std::stop_token& stop) { return order->HandOff(run, stop); },
        options);
    std::atomic<bool> switching{true};
    std::thread producer([&] {
      for (long i = 0; switching; ++i) {
        const std::uint64_t generation = port->generation.load();
        auto chunk = std::make_shared<launcher::OrvaneLog>();
        chunk->set_content(std::to_string(generation) + " " + std::to_string(i));
        queues.logs.push(records::LogEntry(std::move(chunk), generation));
      }
    });
    for (int g = 1; g <= kSwitches; ++g) {
      ASSERT_TRUE(commands.Admit({"connect", false, "agent:1"}, [] {}).ok());
      std::this_thread::yield();
    }
    ASSERT_TRUE(WaitUntil([&] { return commands.Running() == 0; }, kEventually));
    switching = false;
    producer.join();
    ASSERT_TRUE(WaitUntil([&] { return queues.logs.size() == 0; }, kEventually));
  }  // the fan-in has handed over everything it took

  std::vector<std::string> got;
  loop.RunAndWait([&] { got = client->got; });
  std::uint64_t replied = 0;
  long lastIndex = -1;
  for (const std::string& text : got) {
    const boost::json::object envelope = boost::json::parse(text).as_object();
    const std::string command(envelope.at("command").as_string());
    if (command == "connect") {
      ASSERT_TRUE(envelope.at("success").as_bool());
      ++replied;  // the fan-in carries the connects out one after the other
      continue;
    }
    if (command != "log") continue;
    std::istringstream in(std::string(envelope.at("data").as_string()));
    std::uint64_t generation = 0;
    long index = 0;
    in >> generation >> index;
    ASSERT_GE(generation, replied) << "a chunk of generation " << generation << " after reply " << replied;
    ASSERT_GT(index, lastIndex) << "the producer's order";
    lastIndex = index;
  }
  EXPECT_EQ(replied, static_cast<std::uint64_t>(kSwitches));
}

}  // namespace
}  // namespace orvane::testing

// The fan-in on its own: real hand-off queues, a recording hand-over in
// place of the hub. Every wait is for an event; the deadlines only end a
// hung test.
#include "web/fan_in.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/bridge_fixture.h"
#include "web/ws_client.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kHang = 60s;  // only a hung fan-in takes this long

// What reached the hub: each envelope's command, data and generation.
struct Handed {
  std::string command;
  std::string data;
  std::uint64_t generation;
};

// Records every run handed over. While closed, a hand-over waits (as on a
// hub whose inbox is full) until the gate opens or stop is requested.
class RecordingHub {
 public:
  web::HandToHub handTo() {
    return [this](web::EnvelopeBatch& batch, std::stop_token stop) {
      std::unique_lock lock(mu_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, stop, [&] { return open_; });
      --waiting_;
      if (!open_) return false;
      for (std::size_t i = 0; i < batch.Size(); ++i) {
        const Envelope m = ParseEnvelope(*batch.Envelopes()[i]);
        got_.push_back({m.command, m.data, batch.Generations()[i]});
      }
      ++runs_;
      changed_.notify_all();
      return true;
    };
  }
  void SetOpen(bool open) {
    std::lock_guard lock(mu_);
    open_ = open;
    changed_.notify_all();
  }
  // Waits until pred(envelopes so far) holds; false after kHang.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kHang, [&] { return pred(got_); });
  }
  bool WaitUntilHeld() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kHang, [&] { return waiting_ > 0; });
  }
  std::vector<Handed> Got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any changed_;
  bool open_ = true;
  int waiting_ = 0;
  int runs_ = 0;
  std::vector<Handed> got_;
};

std::size_t CountCommand(const std::vector<Handed>& got, const std::string& command) {
  std::size_t n = 0;
  for (const auto& h : got) n += h.command == command;
  return n;
}

std::vector<std::string> DataOf(const std::vector<Handed>& got, const std::string& command) {
  std::vector<std::string> out;
  for (const auto& h : got) {
    if (h.command == command) out.push_back(h.data);
  }
  return out;
}

TEST(FanIn, EverySourceReachesTheHubInItsOwnOrder) {
  records::HandOffQueues queues;
  RecordingHub hub;
  std::atomic<int> snapshots{0};
  web::FanInOptions options;
  options.discovered = [&] {
    ++snapshots;
    return discovery::Snapshot{};
  };
  // A period longer than the test: the one snapshot is the first, taken at once.
  options.discoveryPeriod = std::chrono::hours(1);
  web::FanIn fanIn(queues, hub.handTo(), options);

  const int n = 3000;  // more than a queue holds: the producers wait on the fan-in
  std::thread logs([&] {
    for (int i = 0; i < n; ++i) queues.logs.push(LogChunk(std::to_string(i)));
  });
  std::thread stats([&] {
    for (int i = 0; i < 50; ++i) {
      records::OrvaneStats s;
      s.AppVersion = "v" + std::to_string(i);
      queues.stats.push(s);
    }
  });
  std::thread nodes([&] {
    for (int i = 0; i < 20; ++i) queues.vnodeConfigs.push(nullptr);
  });
  logs.join();
  stats.join();
  nodes.join();
  ASSERT_TRUE(hub.WaitFor([&](const std::vector<Handed>& got) {
    return CountCommand(got, "log") == std::size_t(n) && CountCommand(got, "stats") == 50 &&
           CountCommand(got, "vnode_config") == 20 && CountCommand(got, "discovery") == 1;
  }));
  const auto got = hub.Got();
  const auto logData = DataOf(got, "log");
  for (int i = 0; i < n; ++i) ASSERT_EQ(logData[i], std::to_string(i)) << "log order";
  const auto statsData = DataOf(got, "stats");
  for (int i = 0; i < 50; ++i) {
    ASSERT_NE(statsData[i].find("\"app_version\":\"v" + std::to_string(i) + "\""), std::string::npos)
        << statsData[i];
  }
  EXPECT_EQ(DataOf(got, "discovery"), std::vector<std::string>{"{}"});
  EXPECT_EQ(snapshots.load(), 1);
  EXPECT_EQ(queues.logs.size() + queues.stats.size() + queues.vnodeConfigs.size(), 0u);
}

// The flow control that slows the agent: while the hub takes nothing, the
// fan-in holds what it took, the queue fills to its 1024 entries and its
// producer waits; once the hub takes again, everything arrives in order.
TEST(FanIn, AHubThatTakesNothingHoldsTheProducerAtTheQueuesBound) {
  records::HandOffQueues queues;
  RecordingHub hub;
  hub.SetOpen(false);
  web::FanInOptions options;
  options.discovered = [] { return discovery::Snapshot{}; };
  options.discoveryPeriod = std::chrono::hours(1);
  web::FanIn fanIn(queues, hub.handTo(), options);
  ASSERT_TRUE(hub.WaitUntilHeld());  // the first discovery snapshot is in the hub's door

  const int n = 3000;
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    for (int i = 0; i < n; ++i) {
      queues.logs.push(LogChunk(std::to_string(i)));
      ++pushed;
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return queues.logs.size() == records::kHandOffCapacity; }, kHang));
  // Held: the queue is at its bound and the producer cannot pass it.
  EXPECT_EQ(pushed.load(), static_cast<int>(records::kHandOffCapacity));
  EXPECT_TRUE(hub.Got().empty());

  hub.SetOpen(true);
  producer.join();
  ASSERT_TRUE(hub.WaitFor([&](const std::vector<Handed>& got) { return CountCommand(got, "log") == n; }));
  const auto logData = DataOf(hub.Got(), "log");
  for (int i = 0; i < n; ++i) ASSERT_EQ(logData[i], std::to_string(i));
}

TEST(FanIn, DiscoverySnapshotsFollowTheirPeriodAfterTheFirst) {
  records::HandOffQueues queues;
  RecordingHub hub;
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> at;
  web::FanInOptions options;
  options.discoveryPeriod = 100ms;
  options.discovered = [&] {
    std::lock_guard lock(mu);
    at.push_back(std::chrono::steady_clock::now());
    discovery::Snapshot s;
    s["agent"].push_back({});
    return s;
  };
  web::FanIn fanIn(queues, hub.handTo(), options);
  ASSERT_TRUE(
      hub.WaitFor([](const std::vector<Handed>& got) { return CountCommand(got, "discovery") >= 4; }));
  std::lock_guard lock(mu);
  // Never two snapshots closer than the period; a busy machine makes the
  // gaps longer, never shorter.
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 100ms) << i;
  for (const auto& h : hub.Got()) {
    if (h.command != "discovery") continue;
    EXPECT_NE(h.data.find("\"agent\":["), std::string::npos) << h.data;
    EXPECT_EQ(h.generation, web::kNotFromAgent);
  }
  // The program's period is one second.
  EXPECT_EQ(web::FanInOptions{}.discoveryPeriod, 1000ms);
}

TEST(FanIn, EachEnvelopeCarriesTheGenerationItsDataWasReadUnder) {
  records::HandOffQueues queues;
  RecordingHub hub;
  web::FanInOptions options;
  options.discovered = [] { return discovery::Snapshot{}; };
  options.discoveryPeriod = std::chrono::hours(1);
  records::OrvaneStats s;
  s.Generation = 7;
  queues.stats.push(s);
  queues.logs.push(records::LogEntry(std::make_shared<launcher::OrvaneLog>(), 8));
  queues.vnodeConfigs.push(records::VNodeConfigEntry(nullptr, 9));
  web::FanIn fanIn(queues, hub.handTo(), options);
  ASSERT_TRUE(hub.WaitFor([](const std::vector<Handed>& got) { return got.size() == 4; }));
  std::map<std::string, std::uint64_t> generations;
  for (const auto& h : hub.Got()) generations[h.command] = h.generation;
  EXPECT_EQ(generations,
            (std::map<std::string, std::uint64_t>{
                {"discovery", web::kNotFromAgent}, {"stats", 7}, {"log", 8}, {"vnode_config", 9}}));
}

TEST(FanIn, StopsWhileTheHubHoldsIt) {
  records::HandOffQueues queues;
  RecordingHub hub;
  hub.SetOpen(false);
  web::FanInOptions options;
  options.discovered = [] { return discovery::Snapshot{}; };
  auto fanIn = std::make_unique<web::FanIn>(queues, hub.handTo(), options);
  ASSERT_TRUE(hub.WaitUntilHeld());
  fanIn.reset();  // returns: the stop reaches the waiting hand-over
  // The queues no longer signal the gone fan-in.
  EXPECT_TRUE(queues.logs.push(LogChunk("after")));
  EXPECT_TRUE(hub.Got().empty());
}

TEST(FanInMessages, EachSourceMakesItsEnvelope) {
  auto vnodes = std::make_shared<launcher::VNodeConfig>();
  vnodes->set_enabled(true);
  auto* node = vnodes->add_nodes();
  node->set_id("1");
  EXPECT_EQ(web::LogMessage(LogChunk("a\nb\"c")), (web::Message{"log", false, "a\nb\"c"}));
  EXPECT_EQ(web::VNodeConfigMessage(nullptr), (web::Message{"vnode_config", false, "null"}));
  auto v = web::VNodeConfigMessage(vnodes);
  EXPECT_EQ(v.Command, "vnode_config");
  EXPECT_NE(v.Data.find("\"enabled\":true"), std::string::npos) << v.Data;
  EXPECT_EQ(web::DiscoveryMessage({}), (web::Message{"discovery", false, "{}"}));
  records::OrvaneStats stats;
  stats.AppVersion = "v1.0.7";
  auto s = web::StatsMessage(stats);
  EXPECT_EQ(s.Command, "stats");
  EXPECT_EQ(s.Data, stats.ToJson().value());
  // A snapshot without a JSON form still goes out, with empty data.
  auto system = std::make_shared<launcher::SystemStats>();
  system->set_avg_load1(std::numeric_limits<double>::quiet_NaN());
  stats.System = system;
  ASSERT_FALSE(stats.ToJson());
  EXPECT_EQ(web::StatsMessage(stats), (web::Message{"stats", false, ""}));
}

}  // namespace
}  // namespace orvane::testing

#include "rpc/pollers.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "rpc/demo_agent.h"

namespace orvane::rpc {
namespace {

using namespace std::chrono_literals;
using testing::DemoAgent;

std::vector<std::string> Keys(const defs::OrvaneStats& s) {
  std::vector<std::string> keys;
  const boost::json::value doc = boost::json::parse(*s.ToJson());
  for (const auto& member : doc.as_object()) keys.emplace_back(member.key());
  return keys;
}

const std::vector<std::string> kConfigKeys = {
    "uuid", "enable_timesync", "enable_compression", "disable_offline_cache", "offline_cache_limit",
    "embedded_server", "vnc_port", "vnc_password", "mq_address", "mq_token", "mq_port", "mq_url", "mq_tls",
    "loglevel", "encoding", "drop_storage", "friendly_name", "virtual_nodes", "auto_update", "data_logging"};

// The pollers on their own link and queues, stopped when the test ends.
struct Pollers {
  explicit Pollers(const std::string& address, PollerPeriods periods = {}) {
    if (!address.empty()) link.Connect(address);
    thread = std::jthread([this, periods] {
      RunPollers(link, queues, "v1.0.7", "built", periods, stop.get_token());
    });
  }
  ~Pollers() { stop.request_stop(); }
  AgentLink link;
  defs::HandOffQueues queues;
  std::stop_source stop;
  std::jthread thread;
};

// The first snapshot taken once the link is READY.
std::optional<defs::OrvaneStats> ConnectedSnapshot(Pollers& p) {
  for (int i = 0; i < 40; ++i) {
    auto s = p.queues.stats.pop_for(2s);
    if (s && s->Connected) return s;
  }
  return std::nullopt;
}

TEST(Pollers, SnapshotFromAnAgentHasAll45Keys) {
  DemoAgent agent;
  ASSERT_FALSE(agent.address().empty());
  Pollers p(agent.address(), {.stats = 20ms});
  auto s = ConnectedSnapshot(p);
  ASSERT_TRUE(s.has_value());
  const auto keys = Keys(*s);
  ASSERT_EQ(keys.size(), 45u);
  EXPECT_EQ(keys[0], "connected");
  EXPECT_EQ(keys[1], "app_version");
  EXPECT_EQ(keys[2], "app_built_at");
  EXPECT_EQ(keys[3], "cpu_model");
  EXPECT_EQ(keys[13], "version");
  EXPECT_EQ(keys[22], "mq_connected");
  EXPECT_EQ(keys[25], "uuid");
  EXPECT_EQ(keys[44], "data_logging");
  EXPECT_FALSE(s->GetCpuModel().empty());
  EXPECT_GT(s->GetTotalMemory(), 0u);
  EXPECT_GT(s->GetTotalDisk(), 0u);
  EXPECT_EQ(s->GetVncPort(), 5900u);
  EXPECT_EQ(s->AppVersion, "v1.0.7");
}

TEST(Pollers, WithoutAHandleOnlyTheThreeTopKeysEvery500ms) {
  Pollers p("");  // never connected: no handle
  auto first = p.queues.stats.pop_for(2s);
  ASSERT_TRUE(first.has_value());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    auto s = p.queues.stats.pop_for(2s);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s->ToJson(), R"({"connected":false,"app_version":"v1.0.7","app_built_at":"built"})");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1450ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(p.queues.logs.size(), 0u);
  EXPECT_EQ(p.queues.vnodeConfigs.size(), 0u);
}

TEST(Pollers, NoAgentListeningGivesThreeKeySnapshots) {
  Pollers p("127.0.0.1:9", {.stats = 20ms});
  for (int i = 0; i < 5; ++i) {
    auto s = p.queues.stats.pop_for(3s);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(Keys(*s).size(), 3u);
    EXPECT_FALSE(s->Connected);
  }
}

TEST(Pollers, AFailedGetConfigDropsExactlyTheTwentyConfigKeys) {
  DemoAgent agent({"--fail", "GetConfig=Unavailable:down for the test"});
  ASSERT_FALSE(agent.address().empty());
  Pollers p(agent.address(), {.stats = 20ms});
  auto s = ConnectedSnapshot(p);
  ASSERT_TRUE(s.has_value());
  const auto keys = Keys(*s);
  EXPECT_EQ(keys.size(), 25u);
  for (const auto& k : kConfigKeys) EXPECT_EQ(std::count(keys.begin(), keys.end(), k), 0) << k;
  EXPECT_EQ(keys.back(), "offline_queue_length");
  EXPECT_EQ(s->GetUuid(), "");
}

TEST(Pollers, LogChunksArriveInOrderAndTheStreamReopensAfterItEnds) {
  DemoAgent agent({"--log-rate", "0", "--log-chunks", "5"});
  ASSERT_FALSE(agent.address().empty());
  Pollers p(agent.address());
  // Each stream gives chunks 0..4 and ends; the next stream starts again.
  for (int stream = 0; stream < 3; ++stream) {
    for (int i = 0; i < 5; ++i) {
      auto chunk = p.queues.logs.pop_for(5s);
      ASSERT_TRUE(chunk.has_value());
      EXPECT_EQ((*chunk)->content().substr(0, (*chunk)->content().find(' ')), std::to_string(i));
      EXPECT_EQ((*chunk)->content().size(), 100u);
    }
  }
}

TEST(Pollers, ActivityLogLinesAreForwarded) {
  DemoAgent agent;
  ASSERT_FALSE(agent.address().empty());
  Pollers p(agent.address());
  auto chunk = p.queues.logs.pop_for(5s);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_NE((*chunk)->content().find("log stream opened"), std::string::npos);
  EXPECT_NE((*chunk)->content().find("\x1b["), std::string::npos);  // coloured
}

TEST(Pollers, VNodeConfigAnsweredWithoutARecordQueuesAnAbsentEntry) {
  DemoAgent agent({"--no-record"});
  ASSERT_FALSE(agent.address().empty());
  Pollers p(agent.address());
  auto first = p.queues.vnodeConfigs.pop_for(5s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, nullptr);
  const auto start = std::chrono::steady_clock::now();
  auto second = p.queues.vnodeConfigs.pop_for(5s);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, nullptr);
  const auto gap = std::chrono::steady_clock::now() - start;
  EXPECT_GE(gap, 450ms);
  EXPECT_LT(gap, 900ms);
}

TEST(Pollers, VNodeConfigRecordIsQueuedAndAnErrorQueuesNothing) {
  DemoAgent agent;
  ASSERT_FALSE(agent.address().empty());
  Pollers p(agent.address());
  auto entry = p.queues.vnodeConfigs.pop_for(5s);
  ASSERT_TRUE(entry.has_value());
  ASSERT_NE(*entry, nullptr);
  EXPECT_FALSE((*entry)->enabled());

  DemoAgent failing({"--fail", "GetVNodeConfig=Internal"});
  ASSERT_FALSE(failing.address().empty());
  Pollers q(failing.address());
  EXPECT_FALSE(q.queues.vnodeConfigs.pop_for(1500ms).has_value());
  EXPECT_TRUE(q.queues.stats.pop_for(2s).has_value());  // the other pollers go on
}

// Records over 4 MiB and text that is not UTF-8 fail their call only; the
// pollers go on with everything else.
TEST(Pollers, OversizedAnswersOnlyDropTheirSection) {
  DemoAgent agent({"--oversize", "GetSystemStats", "--oversize", "GetVNodeConfig"});
  ASSERT_FALSE(agent.address().empty());
  Pollers p(agent.address(), {.stats = 20ms});
  for (int i = 0; i < 3; ++i) {
    auto s = ConnectedSnapshot(p);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->System, nullptr);
    EXPECT_NE(s->Info, nullptr);
    EXPECT_NE(s->Config, nullptr);
  }
  EXPECT_EQ(p.queues.vnodeConfigs.size(), 0u);
}

TEST(Pollers, InvalidUtf8AnswersOnlyDropTheirCall) {
  DemoAgent agent({"--bad-utf8", "GetOrvaneInfo", "--bad-utf8", "GetLog"});
  ASSERT_FALSE(agent.address().empty());
  Pollers p(agent.address(), {.stats = 20ms});
  for (int i = 0; i < 3; ++i) {
    auto s = ConnectedSnapshot(p);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Info, nullptr);
    EXPECT_NE(s->System, nullptr);
    EXPECT_NE(s->Status, nullptr);
  }
  EXPECT_EQ(p.queues.logs.size(), 0u);
  EXPECT_TRUE(p.queues.vnodeConfigs.pop_for(5s).has_value());
}

}  // namespace
}  // namespace orvane::rpc

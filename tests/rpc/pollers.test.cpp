#include "rpc/pollers.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "rpc/fake_agent.h"
#include "support/demo_agent.h"

namespace orvane::rpc {
namespace {

using namespace std::chrono_literals;
using testing::DemoAgent;
using testing::Failed;
using testing::FakeAgents;

std::vector<std::string> Keys(const records::OrvaneStats& s) {
  std::vector<std::string> keys;
  const boost::json::value doc = boost::json::parse(*s.ToJson());
  for (const auto& member : doc.as_object()) keys.emplace_back(member.key());
  return keys;
}

const std::vector<std::string> kConfigKeys = {"uuid",
                                              "enable_timesync",
                                              "enable_compression",
                                              "disable_offline_cache",
                                              "offline_cache_limit",
                                              "embedded_server",
                                              "vnc_port",
                                              "vnc_password",
                                              "mq_address",
                                              "mq_token",
                                              "mq_port",
                                              "mq_url",
                                              "mq_tls",
                                              "loglevel",
                                              "encoding",
                                              "drop_storage",
                                              "friendly_name",
                                              "virtual_nodes",
                                              "auto_update",
                                              "data_logging"};

// The pollers on their own link and queues, stopped when the test ends.
// With a dialler, the link reaches the scripted agents instead of the network.
struct PollersOnLink {
  explicit PollersOnLink(const std::string& address, PollerPeriods periods = {}, Dialer dial = {})
      : link(std::move(dial)) {
    if (!address.empty()) (void)link.Connect(address);
    pollers.emplace(link, queues, "v1.0.7", "built", periods);
  }
  AgentLink link;
  records::HandOffQueues queues;
  std::optional<rpc::Pollers> pollers;
};

// The first snapshot taken once the link is READY.
std::optional<records::OrvaneStats> ConnectedSnapshot(PollersOnLink& p) {
  for (int i = 0; i < 40; ++i) {
    auto s = p.queues.stats.pop_for(2s);
    if (s && s->Connected) return s;
  }
  return std::nullopt;
}

TEST(Pollers, SnapshotFromAnAgentHasAll45Keys) {
  DemoAgent agent;
  ASSERT_FALSE(agent.address().empty());
  PollersOnLink p(agent.address(), {.stats = 20ms});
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
  PollersOnLink p("");  // never connected: no handle
  auto first = p.queues.stats.pop_for(testing::kEventually);
  ASSERT_TRUE(first.has_value());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    auto s = p.queues.stats.pop_for(testing::kEventually);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s->ToJson(), R"({"connected":false,"app_version":"v1.0.7","app_built_at":"built"})");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1450ms);
  EXPECT_EQ(p.queues.logs.size(), 0u);
  EXPECT_EQ(p.queues.vnodeConfigs.size(), 0u);
}

TEST(Pollers, NoAgentListeningGivesThreeKeySnapshots) {
  PollersOnLink p("127.0.0.1:9", {.stats = 20ms});
  for (int i = 0; i < 5; ++i) {
    auto s = p.queues.stats.pop_for(testing::kEventually);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(Keys(*s).size(), 3u);
    EXPECT_FALSE(s->Connected);
  }
}

TEST(Pollers, LogChunksArriveInOrderAndTheStreamReopensAfterItEnds) {
  DemoAgent agent({"--log-rate", "0", "--log-chunks", "5"});
  ASSERT_FALSE(agent.address().empty());
  PollersOnLink p(agent.address());
  // Each stream gives chunks 0..4 and ends; the next stream starts again.
  for (int stream = 0; stream < 3; ++stream) {
    for (int i = 0; i < 5; ++i) {
      auto chunk = p.queues.logs.pop_for(testing::kEventually);
      ASSERT_TRUE(chunk.has_value());
      EXPECT_EQ((*chunk)->content().substr(0, (*chunk)->content().find(' ')), std::to_string(i));
      EXPECT_EQ((*chunk)->content().size(), 100u);
    }
  }
}

TEST(Pollers, ActivityLogLinesAreForwarded) {
  DemoAgent agent;
  ASSERT_FALSE(agent.address().empty());
  PollersOnLink p(agent.address());
  auto chunk = p.queues.logs.pop_for(testing::kEventually);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_NE((*chunk)->content().find("log stream opened"), std::string::npos);
  EXPECT_NE((*chunk)->content().find("\x1b["), std::string::npos);  // coloured
}

TEST(Pollers, VNodeConfigAnsweredWithoutARecordQueuesAnAbsentEntry) {
  DemoAgent agent({"--no-record"});
  ASSERT_FALSE(agent.address().empty());
  PollersOnLink p(agent.address());
  auto first = p.queues.vnodeConfigs.pop_for(testing::kEventually);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, nullptr);
  auto second = p.queues.vnodeConfigs.pop_for(testing::kEventually);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, nullptr);
}

TEST(Pollers, VNodeConfigRecordIsQueuedAndAnErrorQueuesNothing) {
  DemoAgent agent;
  ASSERT_FALSE(agent.address().empty());
  PollersOnLink p(agent.address());
  auto entry = p.queues.vnodeConfigs.pop_for(testing::kEventually);
  ASSERT_TRUE(entry.has_value());
  ASSERT_NE(*entry, nullptr);
  EXPECT_FALSE((*entry)->enabled());

  DemoAgent failing({"--fail", "GetVNodeConfig=Internal"});
  ASSERT_FALSE(failing.address().empty());
  PollersOnLink q(failing.address());
  EXPECT_FALSE(q.queues.vnodeConfigs.pop_for(1500ms).has_value());
  EXPECT_TRUE(q.queues.stats.pop_for(testing::kEventually).has_value());  // the other pollers go on
}

// Records over 4 MiB and text that is not UTF-8 fail their call only; the
// pollers go on with everything else.
TEST(Pollers, OversizedAnswersOnlyDropTheirSection) {
  DemoAgent agent({"--oversize", "GetSystemStats", "--oversize", "GetVNodeConfig"});
  ASSERT_FALSE(agent.address().empty());
  PollersOnLink p(agent.address(), {.stats = 20ms});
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
  PollersOnLink p(agent.address(), {.stats = 20ms});
  for (int i = 0; i < 3; ++i) {
    auto s = ConnectedSnapshot(p);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Info, nullptr);
    EXPECT_NE(s->System, nullptr);
    EXPECT_NE(s->Status, nullptr);
  }
  EXPECT_EQ(p.queues.logs.size(), 0u);
  EXPECT_TRUE(p.queues.vnodeConfigs.pop_for(testing::kEventually).has_value());
}

// How many calls of the method the agent has received (--trace-calls).
std::size_t CallsOf(DemoAgent& agent, const std::string& method) {
  const std::string text = agent.process().stdoutText();
  const std::string line = "call " + method + "\n";
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// An agent that takes a call and never answers it holds its poller only
// until the call's deadline: once the agent answers again, every section
// and the workstation list come through again.
TEST(Pollers, AnAgentThatNeverAnswersACallHoldsItsPollerOnlyUntilTheDeadline) {
  const std::vector<std::string> methods = {"GetSystemStats", "GetStatus", "GetConfig", "GetOrvaneInfo",
                                            "GetVNodeConfig"};
  std::vector<std::string> flags = {"--trace-calls"};
  for (const auto& m : methods) flags.insert(flags.end(), {"--hang", m + "=2"});
  DemoAgent agent(flags);
  ASSERT_FALSE(agent.address().empty());
  PollersOnLink p(agent.address(), {.stats = 20ms});
  // Stats: a snapshot with all four sections, after each call hung twice.
  std::optional<records::OrvaneStats> full;
  for (int i = 0; i < 200 && !full; ++i) {
    auto s = p.queues.stats.pop_for(30s);
    ASSERT_TRUE(s.has_value()) << "the stats loop stopped";
    if (s->System && s->Status && s->Config && s->Info) full = s;
  }
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(Keys(*full).size(), 45u);
  // Workstations: an entry once the call answers.
  auto entry = p.queues.vnodeConfigs.pop_for(60s);
  ASSERT_TRUE(entry.has_value()) << "the workstation poller stopped";
  EXPECT_NE(*entry, nullptr);
  // Each call really was left unanswered twice before one was answered.
  for (const auto& m : methods) EXPECT_GE(CallsOf(agent, m), 3u) << m;
}

// An agent that never answers is left behind by a switch: the calls hung on
// it end at once, and the new agent's data comes through.
TEST(Pollers, AHangingAgentIsLeftBehindByASwitch) {
  std::vector<std::string> flags = {"--trace-calls"};
  for (const char* m : {"GetSystemStats", "GetStatus", "GetConfig", "GetOrvaneInfo", "GetVNodeConfig"})
    flags.insert(flags.end(), {"--hang", m});
  DemoAgent hanging(flags);
  DemoAgent working;
  ASSERT_FALSE(hanging.address().empty() || working.address().empty());
  PollersOnLink p(hanging.address(), {.stats = 20ms});
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return CallsOf(hanging, "GetSystemStats") > 0 && CallsOf(hanging, "GetVNodeConfig") > 0; }, 20s));
  ASSERT_TRUE(p.link.Connect(working.address()).ok());
  std::optional<records::OrvaneStats> full;
  for (int i = 0; i < 200 && !full; ++i) {
    auto s = p.queues.stats.pop_for(30s);
    ASSERT_TRUE(s.has_value()) << "the stats loop stopped";
    if (s->System && s->Status && s->Config && s->Info) full = s;
  }
  ASSERT_TRUE(full.has_value());
  std::optional<records::VNodeConfigEntry> entry;
  for (int i = 0; i < 20 && !(entry && *entry); ++i) entry = p.queues.vnodeConfigs.pop_for(30s);
  ASSERT_TRUE(entry.has_value() && *entry != nullptr) << "the workstation poller stopped";
}

// ---- Timing and error paths, against scripted agents -------------------------

TEST(ScriptedPollers, AFailedGetConfigDropsExactlyTheTwentyConfigKeys) {
  FakeAgents agents;
  auto agent = agents.Add("agent:1");
  agent->orvaneConfig = [] {
    return CallResult<RecordPtr<launcher::OrvaneConfig>>(text::Fail(Failed(grpc::StatusCode::UNAVAILABLE)));
  };
  PollersOnLink p("agent:1", {.stats = 20ms}, agents.Dialer());
  auto s = ConnectedSnapshot(p);
  ASSERT_TRUE(s.has_value());
  const auto keys = Keys(*s);
  EXPECT_EQ(keys.size(), 25u);
  for (const auto& k : kConfigKeys) EXPECT_EQ(std::count(keys.begin(), keys.end(), k), 0) << k;
  EXPECT_EQ(keys.back(), "offline_queue_length");
  EXPECT_EQ(s->GetUuid(), "");
  EXPECT_GE(agent->Calls("GetConfig"), 1u);
}

// Without a handle the log task and the workstation poller make no call and
// wait for a Connect (no timer of theirs runs meanwhile); the Connect
// starts both at once.
TEST(ScriptedPollers, WithoutAHandleTheLogTaskAndWorkstationPollerWaitForAConnect) {
  FakeAgents agents;
  auto agent = agents.Add("agent:1");
  agent->holdOpen = true;
  PollersOnLink p("", {.vnodeAfterOk = std::chrono::hours(1)}, agents.Dialer());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(agent->Calls("GetLog"), 0u);
  EXPECT_EQ(agent->Calls("GetVNodeConfig"), 0u);
  ASSERT_TRUE(p.link.Connect("agent:1").ok());
  EXPECT_TRUE(
      testing::WaitUntil([&] { return agent->Calls("GetLog") == 1 && agent->Calls("GetVNodeConfig") == 1; },
                         testing::kEventually));
}

// After an answer without a record the poller waits its after-success
// pause (500 ms), not the one it waits after an error (an hour here, far
// beyond any wait of the test).
TEST(ScriptedPollers, VNodeConfigWithoutARecordIsAskedAgainAfterTheSuccessPause) {
  FakeAgents agents;
  auto agent = agents.Add("agent:1");
  agent->vnodeConfig = [] {
    return CallResult<RecordPtr<launcher::VNodeConfig>>(RecordPtr<launcher::VNodeConfig>());
  };
  PollersOnLink p("agent:1", {.vnodeAfterOk = 500ms, .vnodeAfterError = std::chrono::hours(1)},
                  agents.Dialer());
  auto first = p.queues.vnodeConfigs.pop_for(testing::kEventually);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, nullptr);
  const auto start = std::chrono::steady_clock::now();
  auto second = p.queues.vnodeConfigs.pop_for(testing::kEventually);
  ASSERT_TRUE(second.has_value()) << "asked again only after the error pause";
  EXPECT_EQ(*second, nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
}

TEST(ScriptedPollers, AFailedVNodeConfigQueuesNothingAndIsRetriedAfterTheErrorPause) {
  FakeAgents agents;
  auto agent = agents.Add("agent:1");
  agent->vnodeConfig = [] {
    return CallResult<RecordPtr<launcher::VNodeConfig>>(text::Fail(Failed(grpc::StatusCode::INTERNAL)));
  };
  PollersOnLink p("agent:1", {.stats = 20ms, .vnodeAfterOk = 10ms, .vnodeAfterError = 300ms},
                  agents.Dialer());
  ASSERT_TRUE(testing::WaitUntil([&] { return agent->Calls("GetVNodeConfig") >= 3; }, testing::kEventually));
  EXPECT_EQ(p.queues.vnodeConfigs.size(), 0u);
  EXPECT_TRUE(p.queues.stats.pop_for(testing::kEventually).has_value());  // the other pollers go on
}

// Against an agent whose log stream fails, breaks or ends empty, the log
// task backs off (1 ms doubling up to its ceiling, here 200 ms) instead of
// reopening every millisecond. Pauses of 1, 2, 4 ... 128 ms add up to
// 255 ms after 9 attempts and then come every 200 ms, so however long each
// attempt takes, 2 s hold at most 18 attempts (thousands without a
// backoff). After an oversized answer the pause goes on doubling (400 ms,
// 800 ms ...), which makes fewer still.
TEST(ScriptedPollers, LogStreamBacksOffWhileTheAgentFails) {
  struct Case {
    const char* name;
    CallStatus end;
    std::size_t minEarly;  // attempts in the first second
    std::size_t minLater;  // attempts in the next second: it keeps trying
  };
  const Case broken[] = {
      {"unavailable", text::Fail(Failed(grpc::StatusCode::UNAVAILABLE)), 4, 1},
      {"unreadable chunk", text::Fail(Failed(grpc::StatusCode::INTERNAL)), 4, 1},
      {"oversized", text::Fail(Failed(grpc::StatusCode::RESOURCE_EXHAUSTED)), 4, 0},
      {"ends without a chunk", CallStatus(), 4, 1},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    FakeAgents agents;
    auto agent = agents.Add("agent:1");
    agent->logEnd = c.end;
    PollersOnLink p("agent:1", {.stats = 1s, .logBackoffMax = 200ms}, agents.Dialer());
    ASSERT_TRUE(testing::WaitUntil([&] { return agent->Calls("GetLog") > 0; }, testing::kEventually));
    std::this_thread::sleep_for(1s);
    const std::size_t early = agent->Calls("GetLog");
    std::this_thread::sleep_for(1s);
    const std::size_t later = agent->Calls("GetLog");
    EXPECT_GE(early, c.minEarly);  // the first pauses are short
    EXPECT_LE(later, 19u);
    EXPECT_GE(later - early, c.minLater);
    EXPECT_EQ(p.queues.logs.size(), 0u);
  }
}

// A stream that ends normally after its chunks reopens at once, however
// often: no backoff while log output flows.
TEST(ScriptedPollers, LogStreamThatEndsAfterAChunkReopensAtOnce) {
  FakeAgents agents;
  auto agent = agents.Add("agent:1");
  agent->logChunks = {"one chunk"};
  PollersOnLink p("agent:1", {}, agents.Dialer());
  ASSERT_TRUE(testing::WaitUntil([&] { return agent->Calls("GetLog") > 0; }, testing::kEventually));
  std::size_t chunks = 0;
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < end) {
    if (p.queues.logs.pop_for(100ms)) ++chunks;
  }
  // A backoff would allow about 10 streams in 1 s; reopening at once gives
  // hundreds even on a loaded machine.
  EXPECT_GE(chunks, 30u);
  EXPECT_GE(agent->Calls("GetLog"), 30u);
}

// A full queue holds the log task where it is: no chunk is read beyond the
// one it holds back, so the agent is slowed, and once the queue is taken
// from again every chunk arrives, in order.
TEST(ScriptedPollers, AFullLogQueueHoldsTheStreamAndLosesNothing) {
  FakeAgents agents;
  auto agent = agents.Add("agent:1");
  constexpr std::size_t kChunks = 3000;
  for (std::size_t i = 0; i < kChunks; ++i) agent->logChunks.push_back(std::to_string(i));
  agent->holdOpen = true;
  std::atomic<std::size_t> read{0};
  agent->beforeLogChunk = [&](std::size_t i) { read = i + 1; };
  AgentLink link(agents.Dialer());
  ASSERT_TRUE(link.Connect("agent:1").ok());
  records::BoundedQueue<records::LogEntry> logs(records::kHandOffCapacity);
  Poller task = streamLogs(link, logs, 1ms);
  ASSERT_TRUE(
      testing::WaitUntil([&] { return logs.size() == records::kHandOffCapacity; }, testing::kEventually));
  std::this_thread::sleep_for(200ms);                     // time enough to read on, if it did
  EXPECT_EQ(read.load(), records::kHandOffCapacity + 1);  // the one held back
  for (std::size_t i = 0; i < kChunks; ++i) {
    auto chunk = logs.pop_for(testing::kEventually);
    ASSERT_TRUE(chunk.has_value()) << i;
    ASSERT_EQ((*chunk)->content(), std::to_string(i));
  }
}

// After a long failing spell (the pause at its ceiling), switching to a
// working agent brings its log at once, stream after stream.
TEST(ScriptedPollers, AfterTheBackoffAWorkingAgentsLogFlows) {
  FakeAgents agents;
  auto failing = agents.Add("failing:1");
  auto working = agents.Add("working:1");
  working->logChunks = {"one chunk"};
  // Oversized answers let the pause grow past the 1 s ceiling, up to 64 s:
  // after the 12th attempt each pause is 4 s or more, so a chunk within 3 s
  // shows that the Connect ended the pause under way.
  failing->logEnd = text::Fail(Failed(grpc::StatusCode::RESOURCE_EXHAUSTED));
  PollersOnLink p("failing:1", {.logBackoffMax = 1s}, agents.Dialer());
  ASSERT_TRUE(testing::WaitUntil([&] { return failing->Calls("GetLog") >= 12; }, testing::kEventually));
  ASSERT_TRUE(p.link.Connect("working:1").ok());
  ASSERT_TRUE(p.queues.logs.pop_for(3s).has_value());
  // The first chunk, then more: each stream carries one, so every further
  // chunk is a stream reopened after a normal end.
  std::size_t chunks = 0;
  const auto switched = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - switched < 1s) {
    if (p.queues.logs.pop_for(100ms)) ++chunks;
  }
  EXPECT_GE(chunks, 3u);
}

// A stats call answered with a record over the receive limit is left out of
// a growing number of cycles; the other calls go on every cycle and the
// section stays absent as before.
TEST(ScriptedPollers, OversizedStatsCallIsRetriedLessAndLessOften) {
  FakeAgents agents;
  auto agent = agents.Add("agent:1");
  agent->systemStats = [] {
    return CallResult<RecordPtr<launcher::SystemStats>>(
        text::Fail(Failed(grpc::StatusCode::RESOURCE_EXHAUSTED)));
  };
  PollersOnLink p("agent:1", {.stats = 20ms}, agents.Dialer());
  ASSERT_TRUE(ConnectedSnapshot(p).has_value());
  // GetStatus comes once a cycle. Over 16 cycles the oversized call is made
  // in cycles 0, 2, 5 and 10 at most (left out of 1, 2, 4, 8 cycles after
  // each try); without the backoff it would be made in every one.
  ASSERT_TRUE(testing::WaitUntil([&] { return agent->Calls("GetStatus") >= 16; }, 60s));
  const std::size_t oversized = agent->Calls("GetSystemStats");
  const std::size_t cycles = agent->Calls("GetStatus");
  EXPECT_GE(oversized, 3u);  // still tried now and then
  EXPECT_LE(oversized * 2, cycles) << oversized << " oversized calls in " << cycles << " cycles";
  for (int i = 0; i < 3; ++i) {
    auto s = p.queues.stats.pop_for(10s);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->System, nullptr);
    EXPECT_NE(s->Status, nullptr);
  }
  // Another agent puts the call back into every cycle.
  auto other = agents.Add("other:1");
  ASSERT_TRUE(p.link.Connect("other:1").ok());
  ASSERT_TRUE(testing::WaitUntil([&] { return other->Calls("GetStatus") >= 3; }, testing::kEventually));
  EXPECT_GE(other->Calls("GetSystemStats") + 1, other->Calls("GetStatus"));
}

}  // namespace
}  // namespace orvane::rpc

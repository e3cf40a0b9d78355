// A Connect in the middle of a poller's work: nothing read from the agent
// the user left reaches the queues, and a snapshot never mixes two agents.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "rpc/fake_agent.h"
#include "rpc/pollers.h"

namespace orvane::rpc {
namespace {

using namespace std::chrono_literals;
using testing::FakeAgent;
using testing::FakeAgents;

// Gives each record of the agent its name, so that a snapshot shows which
// agent each of its four sections came from.
void Name(FakeAgent& agent, const std::string& name) {
  auto stats = std::make_shared<launcher::SystemStats>();
  stats->set_cpu_model(name);
  auto status = std::make_shared<launcher::OrvaneStatus>();
  status->set_cmd_queue_length(name == "A" ? 1 : 2);
  auto config = std::make_shared<launcher::OrvaneConfig>();
  config->set_uuid(name);
  auto info = std::make_shared<launcher::OrvaneInfo>();
  info->set_hostname(name);
  auto vnodes = std::make_shared<launcher::VNodeConfig>();
  vnodes->add_nodes()->set_name(name);
  agent.systemStats = [stats] { return CallResult<RecordPtr<launcher::SystemStats>>(stats); };
  agent.orvaneStatus = [status] { return CallResult<RecordPtr<launcher::OrvaneStatus>>(status); };
  agent.orvaneConfig = [config] { return CallResult<RecordPtr<launcher::OrvaneConfig>>(config); };
  agent.orvaneInfo = [info] { return CallResult<RecordPtr<launcher::OrvaneInfo>>(info); };
  agent.vnodeConfig = [vnodes] { return CallResult<RecordPtr<launcher::VNodeConfig>>(vnodes); };
}

// Wraps one script of the agent so that its first answer is given after
// the link was switched to another target.
template <typename Script>
void SwitchDuring(Script& script, AgentLink& link, const std::string& target) {
  script = [inner = script, &link, target, once = std::make_shared<std::atomic<bool>>(false)] {
    if (!once->exchange(true)) {
      EXPECT_TRUE(link.Connect(target).ok());
    }
    return inner();
  };
}

// The first snapshot of a stats loop whose next cycle is far away: one
// cycle, as the loop takes it.
records::OrvaneStats OneCycle(AgentLink& link) {
  records::BoundedQueue<records::OrvaneStats> out(records::kHandOffCapacity);
  Poller stats = statsLoop(link, out, "v", "d", std::chrono::hours(1));
  return out.pop_for(std::chrono::seconds(60)).value();
}

struct TwoAgents {
  TwoAgents() {
    Name(*a, "A");
    Name(*b, "B");
    EXPECT_TRUE(link.Connect("a:1").ok());
  }
  FakeAgents agents;
  std::shared_ptr<FakeAgent> a = agents.Add("a:1");
  std::shared_ptr<FakeAgent> b = agents.Add("b:1");
  AgentLink link{agents.Dialer()};
};

TEST(SwitchOrder, ASwitchDuringAnyOfTheFourCallsGivesASnapshotOfTheNewAgentOnly) {
  for (int call = 0; call < 4; ++call) {
    TwoAgents t;
    switch (call) {
      case 0: SwitchDuring(t.a->systemStats, t.link, "b:1"); break;
      case 1: SwitchDuring(t.a->orvaneStatus, t.link, "b:1"); break;
      case 2: SwitchDuring(t.a->orvaneConfig, t.link, "b:1"); break;
      default: SwitchDuring(t.a->orvaneInfo, t.link, "b:1"); break;
    }
    const records::OrvaneStats s = OneCycle(t.link);
    // Every section present, and every one of them B's.
    EXPECT_EQ(s.GetCpuModel(), "B") << "switch during call " << call;
    EXPECT_EQ(s.GetCmdQueueLength(), 2) << "switch during call " << call;
    EXPECT_EQ(s.GetUuid(), "B") << "switch during call " << call;
    EXPECT_EQ(s.GetHostname(), "B") << "switch during call " << call;
    EXPECT_EQ(s.Generation, t.link.Generation()) << "switch during call " << call;
    EXPECT_EQ(t.a->Calls("GetSystemStats"), 1u) << "the cycle on A was not repeated";
  }
}

TEST(SwitchOrder, ASnapshotWithoutASwitchIsTakenOnceAndCarriesItsGeneration) {
  TwoAgents t;
  const records::OrvaneStats s = OneCycle(t.link);
  EXPECT_EQ(s.GetUuid(), "A");
  EXPECT_EQ(s.GetHostname(), "A");
  EXPECT_EQ(s.Generation, 1u);
  EXPECT_EQ(t.a->Calls("GetOrvaneInfo"), 1u);
}

TEST(SwitchOrder, AWorkstationListReadBeforeASwitchIsNotQueued) {
  TwoAgents t;
  SwitchDuring(t.a->vnodeConfig, t.link, "b:1");
  records::BoundedQueue<records::VNodeConfigEntry> out(records::kHandOffCapacity);
  Poller poller = pollVNodeConfig(t.link, out, 10ms, 10ms);
  for (int i = 0; i < 3; ++i) {
    auto entry = out.pop_for(5s);
    ASSERT_TRUE(entry.has_value());
    ASSERT_NE(*entry, nullptr);
    ASSERT_EQ((*entry)->nodes_size(), 1);
    EXPECT_EQ((*entry)->nodes(0).name(), "B") << "entry " << i;
    EXPECT_EQ(entry->generation(), t.link.Generation());
  }
}

TEST(SwitchOrder, ALogChunkReadAfterASwitchIsNotQueued) {
  TwoAgents t;
  t.a->logChunks = {"A1", "A2", "A3"};
  t.a->beforeLogChunk = [&](std::size_t i) {
    if (i == 1) {
      EXPECT_TRUE(t.link.Connect("b:1").ok());
    }
  };
  t.b->logChunks = {"B1"};
  t.b->holdOpen = true;
  records::BoundedQueue<records::LogEntry> out(records::kHandOffCapacity);
  Poller logs = streamLogs(t.link, out, 1ms);
  auto first = out.pop_for(5s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->content(), "A1");
  EXPECT_EQ(first->generation(), 1u);
  auto second = out.pop_for(5s);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)->content(), "B1");
  EXPECT_EQ(second->generation(), 2u);
}

// The stats loop under switches back and forth while it runs: each snapshot
// is one agent's, whichever it is.
TEST(SwitchOrder, SnapshotsUnderRepeatedSwitchesAreEachOneAgents) {
  TwoAgents t;
  records::BoundedQueue<records::OrvaneStats> out(records::kHandOffCapacity);
  Poller stats = statsLoop(t.link, out, "v", "d", 0ms);
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(t.link.Connect(i % 2 == 0 ? "b:1" : "a:1").ok());
    auto s = out.pop_for(5s);
    ASSERT_TRUE(s.has_value());
    // A section may be absent (its call was cancelled by the switch); those
    // present agree.
    std::array<std::string, 4> names = {s->System ? s->GetCpuModel() : "",
                                        s->Status ? (s->GetCmdQueueLength() == 1 ? "A" : "B") : "",
                                        s->Config ? s->GetUuid() : "", s->Info ? s->GetHostname() : ""};
    std::string agent;
    for (const auto& name : names) {
      if (name.empty()) continue;
      if (agent.empty()) agent = name;
      EXPECT_EQ(name, agent) << "snapshot " << i << " mixes agents";
    }
  }
}

}  // namespace
}  // namespace orvane::rpc

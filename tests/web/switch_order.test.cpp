// Switching agents while the pollers run: after the reply to "connect",
// no envelope carries what the agent the user left answered, and what the
// fan-in handed over before the switch is not overtaken by the reply.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <array>

#include "rpc/agent_link.h"
#include "rpc/pollers.h"
#include "support/demo_agent.h"
#include "support/link_call.h"
#include "web/bridge_fixture.h"
#include "web/ws_client.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// A demo agent told apart from the other by its configuration's uuid, its
// workstation list and the length of its log chunks.
struct NamedAgent {
  NamedAgent(const std::string& n, int logSize)
      : name(n), logSize(logSize), agent({"--log-rate", "400", "--log-size", std::to_string(logSize)}) {}
  std::string name;
  std::size_t logSize;
  DemoAgent agent;
};

// Writes the agent's name into its configuration and workstation list.
void Prime(const NamedAgent& named) {
  rpc::AgentLink link;
  ASSERT_TRUE(link.Connect(named.agent.address()).ok());
  ASSERT_TRUE(WaitUntil([&] { return rpc::IsReady(link.CurrentAgent()); }, kEventually));
  const rpc::HandlePtr handle = link.CurrentAgent();
  launcher::OrvaneConfig config;
  config.set_uuid("uuid-" + named.name);
  ASSERT_TRUE(CallOnLink<rpc::CallStatus>(link, [&](auto done) {
                handle->stub->UpdateConfig(config, 5000ms, done);
              }).ok());
  launcher::VNodeConfig nodes;
  nodes.set_enabled(true);
  auto* node = nodes.add_nodes();
  node->set_id("1");
  node->set_name("station-" + named.name);
  ASSERT_TRUE(CallOnLink<rpc::CallStatus>(link, [&](auto done) {
                handle->stub->UpdateVNodeConfig(nodes, 5000ms, done);
              }).ok());
}

// Which agent an envelope's data came from: the name, or empty when the
// envelope does not tell (a snapshot without configuration, discovery).
std::string SourceOf(const Envelope& e, const std::array<const NamedAgent*, 2>& agents) {
  for (const NamedAgent* a : agents) {
    if (e.command == "log" && e.data.size() == a->logSize) return a->name;
    if (e.command == "vnode_config" && e.data.find("station-" + a->name) != std::string::npos) return a->name;
    if (e.command == "stats") {
      boost::json::error_code ec;
      auto doc = boost::json::parse(e.data, ec);
      if (ec || !doc.is_object()) continue;
      const auto* uuid = doc.as_object().if_contains("uuid");
      if (uuid && uuid->is_string() && uuid->as_string() == "uuid-" + a->name) return a->name;
    }
  }
  return {};
}

class SwitchOrderTest : public PollingBridgeTest {
 protected:
  void StartFastPollers() {
    auto options = Options();
    options.agent = web::LinkPort(link);
    StartServer(std::move(options));
    rpc::PollerPeriods periods;
    periods.stats = 2ms;
    periods.vnodeAfterOk = 2ms;
    periods.vnodeAfterError = 2ms;
    StartPollers(periods);
  }
};

TEST_F(SwitchOrderTest, AfterTheConnectReplyNothingOfTheLeftAgentArrives) {
  NamedAgent a("A", 101);
  NamedAgent b("B", 131);
  ASSERT_FALSE(a.agent.address().empty() || b.agent.address().empty());
  Prime(a);
  Prime(b);
  ASSERT_TRUE(link.Connect(a.agent.address()).ok());
  StartFastPollers();
  std::string error;
  auto client = WsClient::Connect(port, "orvane://localhost", error);
  ASSERT_TRUE(client) << error;

  const std::array<const NamedAgent*, 2> agents = {&a, &b};
  const NamedAgent* current = &a;
  for (int round = 0; round < 24; ++round) {
    const NamedAgent* next = current == &a ? &b : &a;
    // Some of the current agent's data first, so that the switch comes while
    // its pollers are busy.
    bool sawCurrent = false;
    for (int i = 0; i < 2000 && !sawCurrent; ++i) {
      auto m = client->Read(10s);
      ASSERT_TRUE(m.has_value()) << "round " << round;
      sawCurrent = SourceOf(ParseEnvelope(*m), agents) == current->name;
    }
    ASSERT_TRUE(sawCurrent) << "round " << round;

    const std::string request = R"({"command":"connect","data":)" +
                                boost::json::serialize(boost::json::value(next->agent.address())) + "}";
    ASSERT_TRUE(client->Send(request));
    // Up to the reply, either agent's data may come.
    bool replied = false;
    for (int i = 0; i < 100000 && !replied; ++i) {
      auto m = client->Read(10s);
      ASSERT_TRUE(m.has_value()) << "no reply in round " << round;
      const Envelope e = ParseEnvelope(*m);
      if (e.command != "connect") continue;
      ASSERT_TRUE(e.success) << e.data;
      replied = true;
    }
    ASSERT_TRUE(replied);

    // After it, only the new agent's, until each of its three sources has
    // shown (each source keeps its order, so nothing older comes later).
    bool stats = false, nodes = false, logs = false;
    for (int i = 0; i < 100000 && !(stats && nodes && logs); ++i) {
      auto m = client->Read(10s);
      ASSERT_TRUE(m.has_value()) << "round " << round;
      const Envelope e = ParseEnvelope(*m);
      const std::string source = SourceOf(e, agents);
      ASSERT_NE(source, current->name)
          << "round " << round << ": the left agent's " << e.command << " after the reply";
      if (source != next->name) continue;
      stats |= e.command == "stats";
      nodes |= e.command == "vnode_config";
      logs |= e.command == "log";
    }
    EXPECT_TRUE(stats && nodes && logs) << "round " << round;
    current = next;
  }
}

}  // namespace
}  // namespace orvane::testing

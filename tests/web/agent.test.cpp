// The bridge end to end against the real demo agent: the pollers' data
// reaches the clients as envelopes, and the three commands change agents and
// configurations, with every reply seen by every client.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <stop_token>

#include "rpc/agent_link.h"
#include "rpc/pollers.h"
#include "records/record_json.h"
#include "web/bridge_fixture.h"
#include "support/demo_agent.h"
#include "web/ws_client.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

std::size_t KeyCount(const std::string& json) {
  boost::json::error_code ec;
  auto v = boost::json::parse(json, ec);
  return !ec && v.is_object() ? v.get_object().size() : 0;
}

class AgentBridgeTest : public PollingBridgeTest {
 protected:
  void StartWithPollers() {
    auto options = Options();
    options.agent = web::LinkPort(link);
    StartServer(std::move(options));
    StartPollers();
  }

  // Sends a command and waits for its reply on both clients.
  std::pair<Envelope, Envelope> Command(WsClient& from, WsClient& other, const std::string& command,
                                        const std::string& data) {
    std::string text = R"({"command":)" + boost::json::serialize(boost::json::value(command)) +
                       R"(,"data":)" + boost::json::serialize(boost::json::value(data)) + "}";
    EXPECT_TRUE(from.Send(text));
    auto a = ReplyTo(from, command);
    auto b = ReplyTo(other, command);
    return {a, b};
  }

  // A reply, as opposed to a pushed envelope of the same name: a pushed
  // "vnode_config" always carries a record or null, a reply never does.
  Envelope ReplyTo(WsClient& client, const std::string& command) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      auto m = client.ReadCommand(command, 10s);
      if (!m) break;
      auto e = ParseEnvelope(*m);
      bool pushed = command == "vnode_config" && (e.data == "null" || (!e.data.empty() && e.data[0] == '{'));
      if (!pushed) return e;
    }
    ADD_FAILURE() << "no reply to " << command;
    return {};
  }
};

TEST_F(AgentBridgeTest, TheAgentsDataReachesAClientAsEnvelopes) {
  DemoAgent agent({"--log-rate", "20"});
  ASSERT_FALSE(agent.address().empty());
  ASSERT_TRUE(link.Connect(agent.address()).ok());
  StartWithPollers();
  // Let the pollers reach the agent before the client comes.
  ASSERT_TRUE(WaitUntil([&] { return rpc::IsReady(link.CurrentAgent()); }, kEventually));
  std::string error;
  auto client = WsClient::Connect(port, "orvane://localhost", error);
  ASSERT_TRUE(client) << error;
  auto connected = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> fullStatsAfter;
  bool sawLog = false, sawVNode = false, sawDiscovery = false;
  auto until = connected + 10s;
  while (std::chrono::steady_clock::now() < until &&
         !(fullStatsAfter && sawLog && sawVNode && sawDiscovery)) {
    auto m = client->Read(2s);
    if (!m) continue;
    auto e = ParseEnvelope(*m);
    EXPECT_FALSE(e.success);
    if (e.command == "stats" && !fullStatsAfter) {
      ASSERT_EQ(KeyCount(e.data), 45u) << e.data;
      EXPECT_NE(e.data.find(R"("connected":true,"app_version":"v1.0.7","app_built_at":"")"),
                std::string::npos);
      fullStatsAfter = std::chrono::steady_clock::now() - connected;
    } else if (e.command == "log") {
      sawLog = !e.data.empty();
    } else if (e.command == "vnode_config") {
      sawVNode = KeyCount(e.data) == 2;  // enabled, nodes
    } else if (e.command == "discovery") {
      EXPECT_EQ(e.data, "{}");
      sawDiscovery = true;
    }
  }
  ASSERT_TRUE(fullStatsAfter) << "no full snapshot within 10 s";
  EXPECT_TRUE(sawLog);
  EXPECT_TRUE(sawVNode);
  EXPECT_TRUE(sawDiscovery);
}

TEST_F(AgentBridgeTest, CommandsChangeAgentsAndConfigurationsAndEveryClientSeesTheReply) {
  DemoAgent first;
  DemoAgent second;
  DemoAgent refusing({"--fail", "UpdateConfig=InvalidArgument:config refused by agent", "--fail",
                      "UpdateVNodeConfig=FailedPrecondition:workstations locked"});
  ASSERT_FALSE(first.address().empty() || second.address().empty() || refusing.address().empty());
  ASSERT_TRUE(link.Connect(first.address()).ok());
  StartWithPollers();
  std::string error;
  auto a = WsClient::Connect(port, "orvane://localhost", error);
  auto b = WsClient::Connect(port, "", error);
  ASSERT_TRUE(a && b) << error;
  ASSERT_TRUE(WaitForClients(2));

  // connect: switches the agent; both clients see the one reply.
  auto [r1, r2] = Command(*a, *b, "connect", second.address());
  EXPECT_TRUE(r1.success);
  EXPECT_EQ(r1.data, "");
  EXPECT_TRUE(r2.success);
  EXPECT_EQ(link.CurrentAgent()->target, second.address());

  // config: decoded, logged with its secrets masked, sent to the agent.
  std::string config = R"({"uuid":"u-1","VNC_PORT":5901,"vnc_password":"s3cretpw","mq_token":"t0kenvalue",)"
                       R"("friendly_name":"desk 7","mq_url":"mqtt://panel:urlpa55@broker:1883"})";
  auto [c1, c2] = Command(*a, *b, "config", config);
  EXPECT_TRUE(c1.success) << c1.data;
  EXPECT_EQ(c1.data, "");
  EXPECT_TRUE(c2.success);
  EXPECT_TRUE(
      WaitUntil([&] { return second.configFile().find("desk 7") != std::string::npos; }, kEventually));
  EXPECT_EQ(first.configFile().find("desk 7"), std::string::npos);

  // vnode_config: success has empty data, never the list.
  auto [v1, v2] =
      Command(*b, *a, "vnode_config", R"({"enabled":true,"nodes":[{"id":"1","name":"A","uuid":"x"}]})");
  EXPECT_TRUE(v1.success) << v1.data;
  EXPECT_EQ(v1.data, "");
  EXPECT_TRUE(v2.success);

  // The agent refuses both updates.
  ASSERT_TRUE(Command(*a, *b, "connect", refusing.address()).first.success);
  auto [f1, f2] = Command(*a, *b, "config", "{}");
  EXPECT_FALSE(f1.success);
  EXPECT_NE(f1.data.find("config refused by agent"), std::string::npos) << f1.data;
  EXPECT_EQ(f2.data, f1.data);
  auto [g1, g2] = Command(*a, *b, "vnode_config", R"({"enabled":false})");
  EXPECT_FALSE(g1.success);
  EXPECT_NE(g1.data.find("workstations locked"), std::string::npos) << g1.data;

  // Undecodable data: the page gets the panel's own notice in Chinese, the
  // log line the decoder's text.
  launcher::OrvaneConfig scratch;
  std::string decoderText = records::ReadRecordJson("", scratch).error();
  ASSERT_FALSE(decoderText.empty());
  auto [d1, d2] = Command(*a, *b, "config", "");
  EXPECT_FALSE(d1.success);
  EXPECT_EQ(d1.data, "配置数据无法识别");
  launcher::VNodeConfig scratchNodes;
  std::string nodesText = records::ReadRecordJson(R"({"nodes":5})", scratchNodes).error();
  auto [e1, e2] = Command(*a, *b, "vnode_config", R"({"nodes":5})");
  EXPECT_FALSE(e1.success);
  EXPECT_EQ(e1.data, "工位配置数据无法识别");

  // A dial the link refuses leaves no handle: "未连接到Orvane". The notice
  // is Chinese; the link's reason is in the log.
  auto [x1, x2] = Command(*a, *b, "connect", "localhost:99999");
  EXPECT_FALSE(x1.success);
  EXPECT_EQ(x1.data, "Orvane地址无效：应为“主机”或“主机:端口”，端口为1到65535之间的数字");
  EXPECT_EQ(link.CurrentAgent(), nullptr);
  auto [n1, n2] = Command(*a, *b, "config", "{}");
  EXPECT_FALSE(n1.success);
  EXPECT_EQ(n1.data, "未连接到Orvane");
  EXPECT_EQ(n2.data, "未连接到Orvane");

  // Other case is another command.
  auto [u1, u2] = Command(*a, *b, "CONNECT", "");
  EXPECT_EQ(u1.data, "unknown command CONNECT");

  // And back to the local default with an empty address... here the first agent.
  EXPECT_TRUE(Command(*a, *b, "connect", first.address()).first.success);

  std::string log = logFile.Text();
  EXPECT_EQ(log.find("s3cretpw"), std::string::npos) << log;
  EXPECT_EQ(log.find("t0kenvalue"), std::string::npos) << log;
  EXPECT_EQ(log.find("urlpa55"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(mq_url: \"mqtt://******@broker:1883\")"), std::string::npos) << log;
  EXPECT_NE(log.find("level=info msg=\"Marshaled config struct: "), std::string::npos) << log;
  EXPECT_NE(log.find("level=debug msg=\"Orvane config updated\""), std::string::npos);
  EXPECT_NE(log.find("level=debug msg=\"VNode config updated\""), std::string::npos);
  EXPECT_NE(log.find("level=info msg=\"Marshaled vnode config struct: "), std::string::npos);
  EXPECT_NE(log.find("level=info msg=\"sending response: {Command:config Success:true Data:}\""),
            std::string::npos);
  EXPECT_NE(log.find("level=info msg=\"sending response: {Command:vnode_config Success:true Data:}\""),
            std::string::npos);
  EXPECT_NE(log.find("level=error msg=\"Error updating Orvane config: "), std::string::npos);
  EXPECT_NE(log.find("level=error msg=\"Error updating VNode config: "), std::string::npos);
  EXPECT_NE(log.find("level=error msg=\"Error marshaling message into config: "), std::string::npos);
  EXPECT_NE(log.find("level=error msg=\"Error marshaling message into vnode config: "), std::string::npos);
  EXPECT_NE(
      log.find("level=info msg=\"sending response: {Command:config Success:false Data:未连接到Orvane}\""),
      std::string::npos);
  // The replies' English details, quoted as log values are.
  auto quoted = [](std::string text) {
    for (std::size_t at = 0; (at = text.find('"', at)) != std::string::npos; at += 2) text.insert(at, "\\");
    return text;
  };
  EXPECT_NE(log.find("Error marshaling message into config: " + quoted(decoderText)), std::string::npos)
      << log;
  EXPECT_NE(log.find("Error marshaling message into vnode config: " + quoted(nodesText)), std::string::npos)
      << log;
  EXPECT_NE(log.find(R"(level=error msg="connect refused: invalid agent address \"localhost:99999\": port )"
                     R"(\"99999\" is not a number from 1 to 65535")"),
            std::string::npos)
      << log;
  // A connect that succeeds and unknown commands write nothing.
  EXPECT_EQ(log.find("Command:connect"), std::string::npos);
  EXPECT_EQ(log.find("CONNECT"), std::string::npos);
}

}  // namespace
}  // namespace orvane::testing

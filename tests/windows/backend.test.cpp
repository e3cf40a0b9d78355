// The back end of the Windows build against the Linux demo agent, under
// wine64 in the private network namespace: the agent link's gRPC calls, the
// pollers, the bridge with a real WebSocket client that presents the Windows
// page origin, and a command round trip. tests/windows/wine.test.sh starts
// the agent and passes its address in ORVANE_DEMO_AGENT.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/backend.h"
#include "rpc/agent_link.h"
#include "web/bridge_token_support.h"
#include "web/ws_client.h"
#include "platform/page_origin.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Envelope;
using testing::ParseEnvelope;
using testing::WsClient;

template <typename Cond>
bool waitUntil(Cond cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The program keeps one agent link, and with it the gRPC runtime, for its
// whole life. Each case here makes a link of its own: without a reference
// held by the suite the runtime would shut down with each case's last
// channel and start again in the next, and on Windows that shutdown waits up
// to 10 s for sockets whose last operations it has not yet seen end.
class GrpcRuntime : public ::testing::Environment {
 public:
  void SetUp() override { grpc_init(); }
};
[[maybe_unused]] ::testing::Environment* const kGrpcRuntime =
    ::testing::AddGlobalTestEnvironment(new GrpcRuntime);

class AgentBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv("ORVANE_DEMO_AGENT");
    ASSERT_NE(address, nullptr) << "ORVANE_DEMO_AGENT (the demo agent's HOST:PORT) is not set; "
                                   "tests/windows/wine.test.sh starts the agent and sets it";
    agentAddress = address;
    requestLogPath = fs::temp_directory_path() / ("orvane-requests-" + std::to_string(GetCurrentProcessId()));
    requestLogFd =
        _wopen(requestLogPath.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    ASSERT_GE(requestLogFd, 0);

    // The program's own back end, on a free port, without LAN discovery.
    app::BackendOptions o;
    o.agentAddress = agentAddress;
    o.bridge.token = orvane::testing::FixtureToken();
    o.bridge.port = 0;
    o.bridge.requestLogFd = requestLogFd;
    o.discovery = false;
    auto started = app::Backend::Start(std::move(o));
    ASSERT_TRUE(started.ok()) << started.error();
    backend = std::move(started).value();
    ASSERT_NE(backend->Link().CurrentAgent(), nullptr);  // the first Connect went through
    port = backend->BridgePort();
  }
  void TearDown() override {
    backend.reset();  // stops discovery, the pollers and the bridge, and joins them
    if (requestLogFd >= 0) _close(requestLogFd);
    std::error_code ec;
    fs::remove(requestLogPath, ec);
  }
  std::string requestLog() const {
    std::ifstream in(requestLogPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string agentAddress;
  fs::path requestLogPath;
  int requestLogFd = -1;
  std::unique_ptr<app::Backend> backend;
  unsigned short port = 0;
};

TEST_F(AgentBridge, TheAgentsDataReachesAClientOfTheWindowsPageOrigin) {
  ASSERT_TRUE(waitUntil([&] { return rpc::IsReady(backend->Link().CurrentAgent()); }, 15s));
  std::string error;
  auto client = WsClient::Connect(port, std::string(platform::kPageOrigin), error);
  ASSERT_TRUE(client) << error;

  bool sawStats = false, sawLog = false, sawVNode = false;
  auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until && !(sawStats && sawLog && sawVNode)) {
    auto m = client->Read(2s);
    if (!m) continue;
    Envelope e = ParseEnvelope(*m);
    if (e.command == "stats" && !sawStats) {
      auto stats = boost::json::parse(e.data).as_object();
      if (!stats.at("connected").as_bool()) continue;
      EXPECT_EQ(stats.at("app_version").as_string(), "v1.0.7");
      // Filled from the agent's GetSystemStats over gRPC.
      EXPECT_GT(stats.at("core_count").to_number<double>(), 0) << e.data;
      EXPECT_FALSE(stats.at("cpu_model").as_string().empty()) << e.data;
      sawStats = true;
    } else if (e.command == "log") {
      sawLog = sawLog || !e.data.empty();
    } else if (e.command == "vnode_config") {
      sawVNode = true;
    }
  }
  EXPECT_TRUE(sawStats);
  EXPECT_TRUE(sawLog);
  EXPECT_TRUE(sawVNode);

  // A command goes to the agent and its reply comes back to the page.
  ASSERT_TRUE(client->Send(R"({"command":"connect","data":")" + agentAddress + R"("})"));
  bool replied = false;
  until = std::chrono::steady_clock::now() + 15s;
  while (!replied && std::chrono::steady_clock::now() < until) {
    auto m = client->ReadCommand("connect", 5s);
    if (!m) break;
    Envelope e = ParseEnvelope(*m);
    EXPECT_TRUE(e.success) << e.data;
    replied = true;
  }
  EXPECT_TRUE(replied);
}

TEST_F(AgentBridge, OnlyTheWindowsPageOriginIsLetIn) {
  for (const char* other : {"orvane://localhost", "http://orvane.localhost", "https://evil.example"}) {
    std::string error;
    EXPECT_FALSE(WsClient::Connect(port, other, error)) << other;
  }
  std::string error;
  EXPECT_TRUE(WsClient::Connect(port, std::string(platform::kPageOrigin), error)) << error;
  ASSERT_TRUE(waitUntil([&] { return requestLog().find(" - 403 ") != std::string::npos; }, 5s))
      << requestLog();
  EXPECT_NE(
      requestLog().find("\"GET http://127.0.0.1:" + std::to_string(port) + "/ws HTTP/1.1\" from 127.0.0.1:"),
      std::string::npos)
      << requestLog();
}

}  // namespace
}  // namespace orvane

// The back end as the program builds it (app::Backend), on a free port and
// against a demo agent on loop-back: a taken port is the factory's failure,
// and a plain start carries the agent's data and the LAN's announcements to
// a client.
#include "app/backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "discovery/udp_probe.h"
#include "log/logger.h"
#include "support/demo_agent.h"
#include "web/ws_client.h"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using testing::ParseEnvelope;
using testing::WsClient;

// A listening socket on a free loop-back port, as another program would hold it.
class HeldPort {
 public:
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0;
    port_ = ntohs(addr.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  bool ok() const { return ok_; }
  unsigned short port() const { return port_; }

 private:
  int fd_;
  bool ok_ = false;
  unsigned short port_ = 0;
};

class BackendTest : public ::testing::Test {
 protected:
  void TearDown() override { log::Default().SetOutput(2); }

  // The program's options, but a free port, the fixture's token and no output.
  BackendOptions Options() {
    BackendOptions o;
    o.logFd = devnull_;
    o.bridge.port = 0;
    o.bridge.token = testing::FixtureToken();
    o.bridge.requestLogFd = devnull_;
    return o;
  }

  int devnull_ = ::open("/dev/null", O_WRONLY);
};

TEST_F(BackendTest, ATakenBridgePortIsTheFactorysFailure) {
  ORVANE_REQUIRE_NETNS();
  HeldPort held;
  ASSERT_TRUE(held.ok());
  BackendOptions o = Options();
  o.bridge.port = held.port();
  o.discovery = false;
  auto started = Backend::Start(std::move(o));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(),
            "listen tcp 127.0.0.1:" + std::to_string(held.port()) + ": bind: Address already in use");
}

TEST_F(BackendTest, APlainStartCarriesTheAgentsStatsAndTheAnnouncementsToAClient) {
  ORVANE_REQUIRE_NETNS();
  testing::DemoAgent agent;
  ASSERT_FALSE(agent.address().empty());
  BackendOptions o = Options();
  o.agentAddress = agent.address();
  auto started = Backend::Start(std::move(o));
  ASSERT_TRUE(started.ok()) << started.error();
  Backend& backend = **started;
  // The bridge listens once Start returns.
  std::string error;
  auto client = WsClient::Connect(backend.BridgePort(), "", error);
  ASSERT_TRUE(client) << error;

  // The pollers run on the Backend's link and queues: a full snapshot with
  // the program's build values.
  bool fullStats = false;
  auto until = std::chrono::steady_clock::now() + 15s;
  while (!fullStats && std::chrono::steady_clock::now() < until) {
    auto m = client->ReadCommand("stats", 2s);
    if (!m) continue;
    const std::string data = ParseEnvelope(*m).data;
    fullStats = data.find("\"connected\":true") != std::string::npos &&
                data.find("\"app_version\":\"" + std::string(kBuildVersion) + "\"") != std::string::npos;
  }
  EXPECT_TRUE(fullStats);

  // Discovery fills the Backend's peer table, and the fan-in lists it: the
  // panel hears itself and the agent over loop-back.
  bool heardBoth = false;
  until = std::chrono::steady_clock::now() + 20s;
  while (!heardBoth && std::chrono::steady_clock::now() < until) {
    auto m = client->ReadCommand("discovery", 3s);
    if (!m) continue;
    const std::string data = ParseEnvelope(*m).data;
    heardBoth = data.find("\"role\":\"orvane-ui\"") != std::string::npos &&
                data.find("\"role\":\"orvane\"") != std::string::npos;
  }
  EXPECT_TRUE(heardBoth);
  const discovery::Snapshot peers = backend.Peers().Discovered();
  ASSERT_EQ(peers.count("orvane-ui"), 1u);
  EXPECT_FALSE(peers.at("orvane-ui").empty());
}

}  // namespace
}  // namespace orvane::app

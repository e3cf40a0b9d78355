// The back end's start inside the real program: a taken bridge port ends it
// with the fatal line before any window, and a plain start brings the whole
// back end up.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <regex>

#include "support/gui_session.h"
#include "support/process.h"
#include "web/raw_conn.h"
#include "web/ws_client.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

const std::string kGui = BinaryPath("orvane-gui");
const std::string kAgent = BinaryPath("orvane-demo-agent");

// A listening socket on 127.0.0.1:port, as another program would hold it.
class PortHolder {
 public:
  explicit PortHolder(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // As listeners usually do: connections of earlier tests may linger in
    // TIME_WAIT on this port.
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

class BackendStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kGui)) GTEST_SKIP() << "orvane-gui is not built in this tree";
  }
  ProgramLock lock_;
  TempDir tmp_;
};

TEST_F(BackendStart, ATakenBridgePortIsFatalBeforeAnyWindow) {
  PortHolder holder(20730);
  ASSERT_TRUE(holder.ok());
  // No display at all: reaching the window would write "Error: ..." instead.
  Process gui({kGui},
              {"TMPDIR=" + tmp_.path().string(), "XDG_RUNTIME_DIR=", "DISPLAY=:9999", "WAYLAND_DISPLAY="});
  EXPECT_EQ(gui.wait(10s), 1);
  std::regex fatal(
      R"(time="[^"]+" level=fatal msg="listen tcp 127\.0\.0\.1:20730: bind: Address already in use"\n)");
  EXPECT_TRUE(std::regex_match(gui.stderrText(), fatal)) << gui.stderrText();
  EXPECT_EQ(gui.stdoutText(), "");
}

TEST_F(BackendStart, APlainStartBringsUpTheWholeBackEnd) {
  if (!std::filesystem::exists(kAgent)) GTEST_SKIP() << "orvane-demo-agent is not built in this tree";
  VirtualDisplay display;
  ASSERT_TRUE(display.up());
  Process agent({kAgent, "--address", "127.0.0.1:10101"});
  ASSERT_TRUE(WaitUntilConnectable(10101)) << agent.stderrText();
  Process gui({kGui}, {"TMPDIR=" + tmp_.path().string(), "XDG_RUNTIME_DIR=", "DISPLAY=" + display.display()});
  ASSERT_TRUE(WaitUntilConnectable(20730)) << gui.stderrText();

  std::string error;
  auto client =
      WsClient::Connect(20730, "orvane://localhost", error, ProgramToken(PrivateDirUnder(tmp_.path())));
  ASSERT_TRUE(client) << error;
  // The pollers run: a full snapshot with the program's own build values.
  bool fullStats = false;
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!fullStats && std::chrono::steady_clock::now() < until) {
    auto m = client->ReadCommand("stats", 2s);
    if (!m) continue;
    std::string data = ParseEnvelope(*m).data;
    fullStats = data.find("\"connected\":true") != std::string::npos &&
                data.find("\"app_version\":\"v1.0.7\",\"app_built_at\":\"\"") != std::string::npos &&
                data.find("\"data_logging\":") != std::string::npos;
  }
  EXPECT_TRUE(fullStats);
  // Discovery runs: the panel hears its own announcement over loop-back.
  bool heardSelf = false;
  until = std::chrono::steady_clock::now() + 15s;
  while (!heardSelf && std::chrono::steady_clock::now() < until) {
    auto m = client->ReadCommand("discovery", 3s);
    if (m) heardSelf = ParseEnvelope(*m).data.find("\"role\":\"orvane-ui\"") != std::string::npos;
  }
  EXPECT_TRUE(heardSelf);
  // The request log holds the accepted connection.
  EXPECT_NE(gui.stdoutText().find("\"GET http://127.0.0.1:20730/ws HTTP/1.1\" from 127.0.0.1:"),
            std::string::npos)
      << gui.stdoutText();
  EXPECT_TRUE(gui.running()) << gui.stderrText();
}

}  // namespace
}  // namespace orvane::testing

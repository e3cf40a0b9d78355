// What a local process can hold of the bridge: connections that never finish
// a request, trickling headers, more WebSocket clients than the cap, and
// command tasks stuck behind an agent that never answers.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/thread_name.h"
#include "rpc/agent_link.h"
#include "web/bridge_fixture.h"
#include "support/demo_agent.h"
#include "web/raw_conn.h"
#include "web/ws_client.h"

namespace orvane::testing {
namespace {

// As the program's process set-up does (app/process_setup_posix.cpp).
void raiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

using namespace std::chrono_literals;

// A bridge over the fixture's agent link, which outlives the server: the
// server's fan-in reads the link until the server has stopped.
class LimitsTest : public PollingBridgeTest {
 protected:
  void SetUp() override {
    PollingBridgeTest::SetUp();
    raiseOpenFileLimit();  // the test holds 1300 sockets and the server's ends
  }
};

TEST_F(LimitsTest, IdleAndTricklingConnectionsNeverKeepAClientOutAndAreClosedInTime) {
  auto options = Options();
  options.requestTimeLimit = 2s;  // 10 s in the program
  StartServer(std::move(options));

  std::vector<std::unique_ptr<RawConn>> idle, slow;
  for (int i = 0; i < 1100; ++i) {
    idle.push_back(std::make_unique<RawConn>(port));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawConn>(port));
    ASSERT_TRUE(slow.back()->connected()) << i;
  }
  auto opened = std::chrono::steady_clock::now();
  // One header byte at a time, each well inside the time limit.
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    const std::string request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n";
    for (std::size_t at = 0; trickling && at < request.size(); ++at) {
      for (auto& c : slow) c->Send(request.substr(at, 1));
      std::this_thread::sleep_for(400ms);
    }
  });

  // The window's reconnection, several times while all that is held open.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    std::string error;
    auto client = WsClient::Connect(port, "orvane://localhost", error);
    ASSERT_TRUE(client) << error;
    queues.logs.push(LogChunk("still here " + std::to_string(attempt)));
    auto m = client->ReadCommand("log", 10s);
    ASSERT_TRUE(m);
    EXPECT_EQ(ParseEnvelope(*m).data, "still here " + std::to_string(attempt));
    std::this_thread::sleep_for(300ms);
  }

  // Every one of them is closed by the server within the time limit (plus
  // slack for a loaded machine), the trickling ones included.
  auto deadline = opened + 2s + 10s;
  std::size_t stillOpen = 0;
  for (auto* set : {&idle, &slow}) {
    for (auto& c : *set) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!c->WaitClosed(std::max(left, 1ms))) ++stillOpen;
    }
  }
  trickling = false;
  trickle.join();
  EXPECT_EQ(stillOpen, 0u);
  EXPECT_EQ(server->ClientCount(), 0u);
}

TEST_F(LimitsTest, WebSocketClientsBeyondTheCapAreRefusedWith503) {
  auto options = Options();
  options.maxClients = 3;
  StartServer(std::move(options));
  std::vector<std::unique_ptr<WsClient>> clients;
  std::string error;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(WsClient::Connect(port, "", error));
    ASSERT_TRUE(clients.back()) << error;
  }
  ASSERT_TRUE(WaitForClients(3));
  RawConn extra(port);
  auto answer = extra.Upgrade();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->body, "Service Unavailable");
  EXPECT_TRUE(answer->Has("Sec-Websocket-Version: 13"));
  // One leaves: there is room again.
  clients.pop_back();
  ASSERT_TRUE(WaitForClients(2));
  auto again = WsClient::Connect(port, "", error);
  EXPECT_TRUE(again) << error;
}

// Commands stuck behind an agent that never answers: the connection keeps
// reading (pings answered, its end noticed), extra commands are refused at
// once, the agent calls end at their deadline, and front ends that reconnect
// again and again never hold more than the global cap of tasks.
TEST_F(LimitsTest, StuckCommandsNeverStopAClientOrPileUp) {
  DemoAgent agent({"--hang", "UpdateConfig"});
  ASSERT_FALSE(agent.address().empty());
  ASSERT_TRUE(link.Connect(agent.address()).ok());
  auto options = Options();
  // The program's 10 s deadline: the 32 commands must all be in flight at once,
  // however slowly a busy machine starts them.
  options.agent = web::LinkPort(link);
  StartServer(std::move(options));

  std::string error;
  auto watcher = WsClient::Connect(port, "", error);
  ASSERT_TRUE(watcher) << error;

  auto sendCommands = [&](RawConn& conn, int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(conn.SendFrame(1, R"({"command":"config","data":"{}"})"));
  };
  {
    RawConn stuck(port);
    ASSERT_EQ(stuck.Upgrade()->status, 101);
    ASSERT_TRUE(WaitForClients(2));
    sendCommands(stuck, 32);
    ASSERT_TRUE(WaitUntil([&] { return server->CommandsRunning() == 32; }, kEventually))
        << server->CommandsRunning();
    // The 33rd is refused at once, and everyone sees the refusal.
    sendCommands(stuck, 1);
    auto refusal = watcher->ReadCommand("config", kEventually);
    ASSERT_TRUE(refusal);
    // The page shows the refusal as a notice: in Chinese; the log has the reason.
    EXPECT_EQ(ParseEnvelope(*refusal).data, "进行中的命令过多，请稍后再试");
    EXPECT_NE(
        logFile.Text().find("level=error msg=\"command config refused: too many commands in progress\""),
        std::string::npos)
        << logFile.Text();
    // Still reading: a ping is answered.
    ASSERT_TRUE(stuck.SendFrame(9, "are you there"));
    Frame f;
    do {
      f = stuck.ReadFrame(kEventually);
    } while (f.opcode == 1);
    EXPECT_EQ(f.opcode, 10);
    EXPECT_EQ(f.payload, "are you there");
  }  // the connection ends here
  EXPECT_TRUE(WaitForClients(1)) << "a client with stuck commands was never unregistered";

  // The agent calls give up at their deadline; each command is answered.
  int deadlineReplies = 0;
  auto until = std::chrono::steady_clock::now() + kEventually;
  while (deadlineReplies < 32 && std::chrono::steady_clock::now() < until) {
    auto m = watcher->ReadCommand("config", 5s);
    if (!m) continue;
    if (ParseEnvelope(*m).data.find("DeadlineExceeded") != std::string::npos) ++deadlineReplies;
  }
  EXPECT_EQ(deadlineReplies, 32);
  EXPECT_TRUE(WaitUntil([&] { return server->CommandsRunning() == 0; }, kEventually));

  // Front ends that reconnect and send again: never more than the cap.
  std::size_t most = 0;
  for (int round = 0; round < 4; ++round) {
    RawConn again(port);
    ASSERT_EQ(again.Upgrade()->status, 101);
    sendCommands(again, 32);
    WaitUntil([&] { return server->CommandsRunning() >= std::min<std::size_t>(64, 32 * (round + 1)); }, 5s);
    most = std::max(most, server->CommandsRunning());
  }
  EXPECT_LE(most, web::CommandQueue::kDefaultLimit);
  EXPECT_EQ(most, web::CommandQueue::kDefaultLimit);
  EXPECT_TRUE(WaitUntil([&] { return server->CommandsRunning() == 0; }, kEventually));
}

// The threads of this process by name (as the kernel lists them): how many
// have one of the names, or how many have none of them.
int Threads(const std::set<std::string>& names, bool named) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && (names.count(line) != 0) == named) ++n;
  }
  return n;
}

// An agent whose configuration update answers only at its deadline, as a
// call to an agent that never answers does; the answer comes from a thread
// of the agent's own, as the agent link's answers come from its thread.
class SlowAgent : public ScriptedAgent {
 public:
  explicit SlowAgent(std::chrono::milliseconds deadline) : deadline_(deadline) {}
  ~SlowAgent() override {
    for (auto& t : answering_) t.join();
  }
  void UpdateConfig(const launcher::OrvaneConfig&, UpdateDone done) override {
    std::lock_guard lock(mu_);
    ++callsStarted_;
    started_.notify_all();
    answering_.emplace_back([this, done = std::move(done)] {
      platform::NameThread("slow-agent");
      // Nothing wakes it early: only the deadline ends the call.
      std::this_thread::sleep_for(deadline_);
      {
        std::lock_guard lock(mu_);
        ++callsEnded_;
      }
      done(text::Fail(UpdateFailure{false, "DeadlineExceeded: Deadline Exceeded"}));
    });
  }
  bool WaitStarted(int n) {
    std::unique_lock lock(mu_);
    return started_.wait_for(lock, 20s, [&] { return callsStarted_ >= n; });
  }
  int CallsEnded() {
    std::lock_guard lock(mu_);
    return callsEnded_;
  }

 private:
  const std::chrono::milliseconds deadline_;
  std::mutex mu_;
  std::condition_variable started_;
  int callsStarted_ = 0;
  int callsEnded_ = 0;
  std::vector<std::thread> answering_;
};

// A server shut down while commands wait on the agent ends them: it returns
// once their calls have answered (at their deadline, not later), and no
// command ever had a thread of its own.
TEST_F(LimitsTest, ShutdownWaitsForCommandsAtTheAgent) {
  constexpr auto kDeadline = 2s;
  auto slow = std::make_shared<SlowAgent>(kDeadline);
  auto options = Options();
  options.agent = slow;
  StartServer(std::move(options));
  std::string error;
  auto client = WsClient::Connect(port, "", error);
  ASSERT_TRUE(client) << error;
  // The agent's own threads, and the log writers, which come and go with
  // the lines there are to write.
  const std::set<std::string> notTheBridges = {"slow-agent", "log-writer", "request-log"};
  const int threadsBefore = Threads(notTheBridges, false);

  constexpr int kCommands = 3;
  for (int i = 0; i < kCommands; ++i) ASSERT_TRUE(client->Send(R"({"command":"config","data":"{}"})"));
  ASSERT_TRUE(slow->WaitStarted(kCommands));
  EXPECT_EQ(server->CommandsRunning(), static_cast<std::size_t>(kCommands));
  // The bridge added none (the agent's answers come from threads of its own).
  ASSERT_TRUE(WaitUntil([&] { return Threads({"slow-agent"}, true) == kCommands; }, kEventually));
  EXPECT_LE(Threads(notTheBridges, false), threadsBefore);

  const auto start = std::chrono::steady_clock::now();
  StopServer();
  const auto took = std::chrono::steady_clock::now() - start;
  // Every call had answered by then.
  EXPECT_EQ(slow->CallsEnded(), kCommands);
  // A guard against a shutdown that hangs on a command, far above the
  // deadline so that a loaded machine never trips it.
  EXPECT_LT(took, kDeadline + 30s);
}

}  // namespace
}  // namespace orvane::testing

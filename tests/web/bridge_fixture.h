// A real bridge server on a free loopback port, with its own hand-off
// queues, a scripted agent, and its log and request log captured in files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/logger.h"
#include "rpc/agent_link.h"
#include "rpc/pollers.h"
#include "support/process.h"
#include "web/bridge_token_support.h"
#include "web/server.h"

namespace orvane::testing {

// An agent link that answers as the test says and never touches the network.
class ScriptedAgent : public web::AgentPort {
 public:
  text::Status Connect(std::string_view address) override {
    std::lock_guard lock(mu);
    connects.emplace_back(address);
    if (connectError) return text::Fail(*connectError);
    return {};
  }
  void UpdateConfig(const launcher::OrvaneConfig& config, UpdateDone done) override {
    Answer(configs, config, done);
  }
  void UpdateVNodeConfig(const launcher::VNodeConfig& config, UpdateDone done) override {
    Answer(vnodeConfigs, config, done);
  }

  // Keeps the record and answers at once, outside the lock.
  template <typename Record>
  void Answer(std::vector<Record>& into, const Record& record, const UpdateDone& done) {
    UpdateResult outcome;
    {
      std::lock_guard lock(mu);
      into.push_back(record);
      outcome = update;
    }
    done(outcome);
  }

  std::mutex mu;
  std::optional<std::string> connectError;
  UpdateResult update = text::Fail(UpdateFailure{true, {}});  // no handle unless a test says otherwise
  std::vector<std::string> connects;
  std::vector<launcher::OrvaneConfig> configs;
  std::vector<launcher::VNodeConfig> vnodeConfigs;
};

class CapturedFile {
 public:
  explicit CapturedFile(const std::string& name) : path_(dir_.path() / name) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  }
  ~CapturedFile() { ::close(fd_); }
  int fd() const { return fd_; }
  // What was written so far, once the log hand-offs have caught up.
  std::string Text() const {
    log::FlushAll();
    return ReadFile(path_);
  }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  int fd_;
};

inline std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { log::Default().SetOutput(logFile.fd()); }

  void TearDown() override {
    StopServer();
    log::Default().SetOutput(2);
  }

  // Options start from the test values; adjust before StartServer.
  web::ServerOptions Options() {
    web::ServerOptions o;
    o.port = 0;
    o.queues = &queues;
    o.agent = agent;
    o.requestLogFd = requestLog.fd();
    o.fanIn.discovered = [] { return discovery::Snapshot{}; };
    o.token = FixtureToken();  // what WsClient and RawConn::Upgrade present
    return o;
  }

  void StartServer(web::ServerOptions options) {
    server = std::make_unique<web::Server>(std::move(options));
    auto listening = server->Listen();
    ASSERT_TRUE(listening.ok()) << listening.error();
    port = server->Port();
    runner = std::thread([this] {
      text::Status served = server->Run();
      EXPECT_TRUE(served) << served.error();  // only Stop ends a healthy server
    });
  }
  void StartServer() { StartServer(Options()); }

  void StopServer() {
    if (!server) return;
    server->Stop();
    runner.join();
    server.reset();
  }

  bool WaitForClients(std::size_t n) {
    return WaitUntil([&] { return server->ClientCount() == n; }, kEventually);
  }

  records::HandOffQueues queues;
  std::shared_ptr<ScriptedAgent> agent = std::make_shared<ScriptedAgent>();
  CapturedFile logFile{"log"};
  CapturedFile requestLog{"requests"};
  std::unique_ptr<web::Server> server;
  std::thread runner;
  unsigned short port = 0;
};

// A bridge fed by the real pollers over an agent link (a demo agent's, in
// the tests that use it). The pollers stop after the server.
class PollingBridgeTest : public BridgeTest {
 protected:
  void StartPollers(rpc::PollerPeriods periods = {}) { pollers.emplace(link, queues, "v1.0.7", "", periods); }
  void TearDown() override {
    StopServer();
    pollers.reset();
    BridgeTest::TearDown();
  }

  rpc::AgentLink link;
  std::optional<rpc::Pollers> pollers;
};

// A log entry whose content is the text.
inline records::LogEntry LogChunk(const std::string& text) {
  auto log = std::make_shared<launcher::OrvaneLog>();
  log->set_content(text);
  return log;
}

}  // namespace orvane::testing

// A scripted agent for the pollers' timing and error-path tests: answers as
// the test says, counts the calls it gets, and never touches the network.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rpc/agent_link.h"
#include "rpc/agent_stub.h"

namespace orvane::testing {

using rpc::AgentStub;
using rpc::CallError;
using rpc::CallResult;
using rpc::CallStatus;
using rpc::RecordPtr;

inline CallError Failed(grpc::StatusCode code, const std::string& message = "scripted") {
  return rpc::MakeCallError(code, message);
}

// One scripted agent. Every connection dialled to it shares its script and
// its call counts; each connection is closed on its own.
class FakeAgent {
 public:
  FakeAgent() {
    auto info = std::make_shared<launcher::OrvaneInfo>();
    info->set_version("fake");
    auto stats = std::make_shared<launcher::SystemStats>();
    stats->set_cpu_model("fake cpu");
    auto status = std::make_shared<launcher::OrvaneStatus>();
    auto config = std::make_shared<launcher::OrvaneConfig>();
    config->set_uuid("fake-uuid");
    systemStats = [stats] { return CallResult<RecordPtr<launcher::SystemStats>>(stats); };
    orvaneStatus = [status] { return CallResult<RecordPtr<launcher::OrvaneStatus>>(status); };
    orvaneConfig = [config] { return CallResult<RecordPtr<launcher::OrvaneConfig>>(config); };
    orvaneInfo = [info] { return CallResult<RecordPtr<launcher::OrvaneInfo>>(info); };
    vnodeConfig = [] {
      return CallResult<RecordPtr<launcher::VNodeConfig>>(std::make_shared<launcher::VNodeConfig>());
    };
  }

  // The script: what each call answers. Set before the pollers start.
  std::function<CallResult<RecordPtr<launcher::SystemStats>>()> systemStats;
  std::function<CallResult<RecordPtr<launcher::OrvaneStatus>>()> orvaneStatus;
  std::function<CallResult<RecordPtr<launcher::OrvaneConfig>>()> orvaneConfig;
  std::function<CallResult<RecordPtr<launcher::OrvaneInfo>>()> orvaneInfo;
  std::function<CallResult<RecordPtr<launcher::VNodeConfig>>()> vnodeConfig;
  // The log stream: these chunks, then the end status; with `holdOpen` the
  // stream stays open after its chunks until it is cancelled.
  std::vector<std::string> logChunks;
  CallStatus logEnd;
  bool holdOpen = false;
  // Called before each chunk of the stream is handed over, with its index.
  std::function<void(std::size_t)> beforeLogChunk;
  std::atomic<bool> ready = true;

  // Calls received so far, by method name.
  std::size_t Calls(const std::string& method) const {
    std::lock_guard lock(mu_);
    auto at = calls_.find(method);
    return at == calls_.end() ? 0 : at->second;
  }
  void Count(const std::string& method) {
    std::lock_guard lock(mu_);
    ++calls_[method];
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::size_t> calls_;
};

class FakeConnection final : public rpc::AgentChannel, public AgentStub {
 public:
  explicit FakeConnection(std::shared_ptr<FakeAgent> agent) : agent_(std::move(agent)) {}

  bool IsReady() override { return !Closed() && agent_->ready; }
  bool Settling() override { return false; }
  void AwaitStateChange(std::chrono::milliseconds limit, std::stop_token) override {
    std::this_thread::sleep_for(limit);
  }
  void CloseAll() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    wake_.notify_all();
  }
  bool Closed() const override {
    std::lock_guard lock(mu_);
    return closed_;
  }

  CallResult<RecordPtr<launcher::SystemStats>> GetSystemStats(std::stop_token) override {
    return Answer("GetSystemStats", agent_->systemStats);
  }
  CallResult<RecordPtr<launcher::OrvaneStatus>> GetStatus(std::stop_token) override {
    return Answer("GetStatus", agent_->orvaneStatus);
  }
  CallResult<RecordPtr<launcher::OrvaneConfig>> GetConfig(std::stop_token) override {
    return Answer("GetConfig", agent_->orvaneConfig);
  }
  CallResult<RecordPtr<launcher::OrvaneInfo>> GetOrvaneInfo(std::stop_token) override {
    return Answer("GetOrvaneInfo", agent_->orvaneInfo);
  }
  CallResult<RecordPtr<launcher::VNodeConfig>> GetVNodeConfig(std::stop_token) override {
    return Answer("GetVNodeConfig", agent_->vnodeConfig);
  }

  CallStatus GetLog(std::stop_token stop, const LogSink& sink) override {
    agent_->Count("GetLog");
    if (Closed()) return text::Fail(Failed(grpc::StatusCode::CANCELLED));
    for (std::size_t i = 0; i < agent_->logChunks.size(); ++i) {
      if (agent_->beforeLogChunk) agent_->beforeLogChunk(i);
      auto chunk = std::make_shared<launcher::OrvaneLog>();
      chunk->set_content(agent_->logChunks[i]);
      if (!sink(std::move(chunk))) return text::Fail(Failed(grpc::StatusCode::CANCELLED));
    }
    if (agent_->holdOpen) {
      std::unique_lock lock(mu_);
      wake_.wait(lock, stop, [&] { return closed_; });
      return text::Fail(Failed(grpc::StatusCode::CANCELLED));
    }
    return agent_->logEnd;
  }

  CallStatus UpdateConfig(const launcher::OrvaneConfig&, std::optional<std::chrono::milliseconds>) override {
    agent_->Count("UpdateConfig");
    return {};
  }
  CallStatus UpdateVNodeConfig(const launcher::VNodeConfig&,
                               std::optional<std::chrono::milliseconds>) override {
    agent_->Count("UpdateVNodeConfig");
    return {};
  }

 private:
  template <typename Script>
  auto Answer(const std::string& method, const Script& script) -> decltype(script()) {
    agent_->Count(method);
    if (Closed()) return text::Fail(Failed(grpc::StatusCode::CANCELLED));
    return script();
  }

  std::shared_ptr<FakeAgent> agent_;
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  bool closed_ = false;
};

// Scripted agents by target; a link made with Dialer() connects to them. A
// target without an agent gives a connection that never becomes ready and
// whose calls fail UNAVAILABLE, as with nothing listening.
class FakeAgents {
 public:
  std::shared_ptr<FakeAgent> Add(const std::string& target) {
    auto agent = std::make_shared<FakeAgent>();
    std::lock_guard lock(mu_);
    agents_[target] = agent;
    return agent;
  }

  rpc::Dialer Dialer() {
    return [this](const std::string& target) -> rpc::Dialled {
      std::lock_guard lock(mu_);
      auto at = agents_.find(target);
      if (at != agents_.end()) return Both(std::make_shared<FakeConnection>(at->second));
      auto nobody = std::make_shared<FakeAgent>();
      nobody->ready = false;
      const auto down = [] { return Failed(grpc::StatusCode::UNAVAILABLE, "failed to connect"); };
      nobody->systemStats = [down] {
        return CallResult<RecordPtr<launcher::SystemStats>>(text::Fail(down()));
      };
      nobody->orvaneStatus = [down] {
        return CallResult<RecordPtr<launcher::OrvaneStatus>>(text::Fail(down()));
      };
      nobody->orvaneConfig = [down] {
        return CallResult<RecordPtr<launcher::OrvaneConfig>>(text::Fail(down()));
      };
      nobody->orvaneInfo = [down] { return CallResult<RecordPtr<launcher::OrvaneInfo>>(text::Fail(down())); };
      nobody->vnodeConfig = [down] {
        return CallResult<RecordPtr<launcher::VNodeConfig>>(text::Fail(down()));
      };
      nobody->logEnd = text::Fail(down());
      return Both(std::make_shared<FakeConnection>(nobody));
    };
  }

 private:
  static rpc::Dialled Both(const std::shared_ptr<FakeConnection>& connection) {
    return {connection, connection};
  }

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<FakeAgent>> agents_;
};

}  // namespace orvane::testing

// A scripted agent for the pollers' timing and error-path tests: answers as
// the test says, counts the calls it gets, and never touches the network.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rpc/agent_link.h"
#include "rpc/agent_stub.h"
#include "rpc/link_loop.h"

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

// One connection to a scripted agent. Every answer is posted to the link's
// thread, as the runtime hands over a completion: never inside the call.
class FakeConnection final : public rpc::AgentChannel,
                             public AgentStub,
                             public std::enable_shared_from_this<FakeConnection> {
 public:
  FakeConnection(std::shared_ptr<FakeAgent> agent, rpc::LinkLoop& loop)
      : agent_(std::move(agent)), loop_(loop) {}

  bool IsReady() override { return !Closed() && agent_->ready; }
  void CloseAll() override {
    closed_ = true;
    auto streams = std::move(streams_);
    for (auto& stream : streams) stream->Cancel();
  }
  bool Closed() const override { return closed_; }
  void WhenSettled(std::chrono::milliseconds, std::function<void()> settled) override {
    Post(std::move(settled));
  }

  void GetSystemStats(rpc::AnswerFn<launcher::SystemStats> done) override {
    Answer("GetSystemStats", agent_->systemStats, std::move(done));
  }
  void GetStatus(rpc::AnswerFn<launcher::OrvaneStatus> done) override {
    Answer("GetStatus", agent_->orvaneStatus, std::move(done));
  }
  void GetConfig(rpc::AnswerFn<launcher::OrvaneConfig> done) override {
    Answer("GetConfig", agent_->orvaneConfig, std::move(done));
  }
  void GetOrvaneInfo(rpc::AnswerFn<launcher::OrvaneInfo> done) override {
    Answer("GetOrvaneInfo", agent_->orvaneInfo, std::move(done));
  }
  void GetVNodeConfig(rpc::AnswerFn<launcher::VNodeConfig> done) override {
    Answer("GetVNodeConfig", agent_->vnodeConfig, std::move(done));
  }

  std::shared_ptr<rpc::LogStream> GetLog(rpc::LogSink sink) override {
    agent_->Count("GetLog");
    auto stream = std::make_shared<Stream>(shared_from_this(), std::move(sink));
    if (closed_) {
      stream->EndWith(text::Fail(Failed(grpc::StatusCode::CANCELLED)));
    } else {
      streams_.push_back(stream);
      stream->ReadNext();
    }
    return stream;
  }

  void UpdateConfig(const launcher::OrvaneConfig&, std::optional<std::chrono::milliseconds>,
                    rpc::StatusFn done) override {
    agent_->Count("UpdateConfig");
    Post([done = std::move(done)] { done({}); });
  }
  void UpdateVNodeConfig(const launcher::VNodeConfig&, std::optional<std::chrono::milliseconds>,
                         rpc::StatusFn done) override {
    agent_->Count("UpdateVNodeConfig");
    Post([done = std::move(done)] { done({}); });
  }

 private:
  // The script's log stream: its chunks one read at a time, then its end.
  class Stream final : public rpc::LogStream, public std::enable_shared_from_this<Stream> {
   public:
    Stream(std::shared_ptr<FakeConnection> connection, rpc::LogSink sink)
        : connection_(std::move(connection)), sink_(std::move(sink)) {}
    void ReadNext() override {
      if (ended_ || reading_) return;
      reading_ = true;
      connection_->Post([self = shared_from_this()] { self->Deliver(); });
    }
    void Cancel() override { EndWith(text::Fail(Failed(grpc::StatusCode::CANCELLED))); }
    void EndWith(CallStatus status) {
      if (ended_) return;
      ended_ = true;
      auto& open = connection_->streams_;
      open.erase(std::remove(open.begin(), open.end(), shared_from_this()), open.end());
      connection_->Post([self = shared_from_this(), status = std::move(status)] {
        auto end = std::move(self->sink_.end);
        self->sink_ = {};
        end(status);
      });
    }

   private:
    void Deliver() {
      reading_ = false;
      if (ended_) return;
      FakeAgent& agent = *connection_->agent_;
      if (next_ < agent.logChunks.size()) {
        if (agent.beforeLogChunk) agent.beforeLogChunk(next_);
        if (ended_) return;  // closed meanwhile
        auto chunk = std::make_shared<launcher::OrvaneLog>();
        chunk->set_content(agent.logChunks[next_++]);
        sink_.chunk(std::move(chunk));
        return;
      }
      if (agent.holdOpen) return;  // until cancelled
      EndWith(agent.logEnd);
    }

    std::shared_ptr<FakeConnection> connection_;
    rpc::LogSink sink_;
    std::size_t next_ = 0;
    bool reading_ = false;
    bool ended_ = false;
  };

  void Post(std::function<void()> task) { loop_.Post(std::move(task)); }

  template <typename Script, typename Done>
  void Answer(const std::string& method, const Script& script, Done done) {
    agent_->Count(method);
    if (closed_) {
      Post([done = std::move(done)] { done(text::Fail(Failed(grpc::StatusCode::CANCELLED))); });
      return;
    }
    Post([done = std::move(done), answer = script()] { done(answer); });
  }

  std::shared_ptr<FakeAgent> agent_;
  rpc::LinkLoop& loop_;
  std::atomic<bool> closed_{false};
  std::vector<std::shared_ptr<Stream>> streams_;  // open, on the link's thread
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
    return [this](const std::string& target, rpc::LinkLoop& loop) -> rpc::Dialled {
      std::lock_guard lock(mu_);
      auto at = agents_.find(target);
      if (at != agents_.end()) return Both(std::make_shared<FakeConnection>(at->second, loop));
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
      return Both(std::make_shared<FakeConnection>(nobody, loop));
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

// One agent connection, as two interfaces: its state (AgentChannel, what
// the link watches and closes) and the calls made on it (AgentStub, what
// the pollers and the commands use). The gRPC client is one implementation
// of both (rpc/grpc_agent.h), a scripted agent in the tests is another.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <grpcpp/support/status_code_enum.h>

#include "launcher/launcher.pb.h"
#include "text/result.h"

namespace orvane::rpc {

// A failed call: its status code and its text,
// "rpc error: code = <Code> desc = <message>".
struct CallError {
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string text;

  // The answer was over the receive limit: it cost its whole transfer.
  bool Oversized() const { return code == grpc::StatusCode::RESOURCE_EXHAUSTED; }
};

// Makes the error of a call that failed with this code and message.
CallError MakeCallError(grpc::StatusCode code, const std::string& message);

template <typename T>
using CallResult = text::Result<T, CallError>;
using CallStatus = text::Result<void, CallError>;

template <typename Record>
using RecordPtr = std::shared_ptr<const Record>;

// How long the stats calls (system, status, configuration, identity) may
// take: the stats loop asks all four every half second, and a working agent
// answers each in milliseconds.
inline constexpr std::chrono::seconds kRecordCallDeadline{2};
// The workstation list may be long (megabytes over a slow network): more time.
inline constexpr std::chrono::seconds kVNodeCallDeadline{5};

class AgentChannel {
 public:
  virtual ~AgentChannel() = default;

  // True when the connection is READY at this moment; asking does not start
  // a connection attempt.
  virtual bool IsReady() = 0;
  // True while a connection attempt may still be under way.
  virtual bool Settling() = 0;
  // Waits up to the limit for the connection's state to change; this is
  // what drives a connection forward while no call is in flight. A READY
  // connection that calls in flight already drive is only watched: the wait
  // ends when they have all ended, the connection is closed, stop is
  // requested, or after a second at most.
  virtual void AwaitStateChange(std::chrono::milliseconds limit, std::stop_token stop) = 0;
  // Ends every call in flight and fails every later one at once: the link
  // has replaced this connection.
  virtual void CloseAll() = 0;
  virtual bool Closed() const = 0;
};

class AgentStub {
 public:
  virtual ~AgentStub() = default;

  // The calls. Each ends early (CANCELLED) when stop is requested or the
  // connection is closed, and the record calls (not the log stream) end
  // with DEADLINE_EXCEEDED when the agent has not answered in time
  // (kRecordCallDeadline, kVNodeCallDeadline), so that an agent that takes a
  // call and never answers holds up its poller only that long.
  virtual CallResult<RecordPtr<launcher::SystemStats>> GetSystemStats(std::stop_token stop) = 0;
  virtual CallResult<RecordPtr<launcher::OrvaneStatus>> GetStatus(std::stop_token stop) = 0;
  virtual CallResult<RecordPtr<launcher::OrvaneConfig>> GetConfig(std::stop_token stop) = 0;
  virtual CallResult<RecordPtr<launcher::OrvaneInfo>> GetOrvaneInfo(std::stop_token stop) = 0;
  // Null when the agent finished the call with success but no record.
  virtual CallResult<RecordPtr<launcher::VNodeConfig>> GetVNodeConfig(std::stop_token stop) = 0;

  // Opens the log stream and hands each chunk to the sink until the stream
  // ends; a sink that returns false cancels the stream. The status is the
  // one the stream ended with (success for a normal end). It has no
  // deadline: an agent with nothing to log keeps its stream open and quiet
  // for as long as it likes, and nothing tells that apart from one whose log
  // stalled; a switch or a lost connection ends it.
  using LogSink = std::function<bool(RecordPtr<launcher::OrvaneLog>)>;
  virtual CallStatus GetLog(std::stop_token stop, const LogSink& sink) = 0;

  virtual CallStatus UpdateConfig(const launcher::OrvaneConfig& config,
                                  std::optional<std::chrono::milliseconds> deadline) = 0;
  virtual CallStatus UpdateVNodeConfig(const launcher::VNodeConfig& config,
                                       std::optional<std::chrono::milliseconds> deadline) = 0;
};

// One dialled connection: its state and its calls, which share it.
struct Dialled {
  std::shared_ptr<AgentChannel> channel;
  std::shared_ptr<AgentStub> stub;
};

// Makes the connection for a checked target (see rpc/target.h).
using Dialer = std::function<Dialled(const std::string& target)>;

}  // namespace orvane::rpc

// One agent connection, as two interfaces: its state (AgentChannel, what
// the link asks and closes) and the calls made on it (AgentStub, what the
// pollers and the commands use). The gRPC client is one implementation
// of both (rpc/grpc_agent.h), a scripted agent in the tests is another.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

class LinkLoop;

class AgentChannel {
 public:
  virtual ~AgentChannel() = default;

  // Any thread: true when the connection is READY at this moment; asking
  // does not start a connection attempt.
  virtual bool IsReady() = 0;
  // The link's thread: ends every call in flight and fails every later one
  // at once (CANCELLED): the link has replaced this connection.
  virtual void CloseAll() = 0;
  // The link's thread: runs `settled` there once the connection is no
  // longer on its way up (not connecting, not waiting for its address), at
  // the latest after `limit`, or at once when the link is going. A
  // connection dropped in the middle of its handshake can stay open for
  // good, so the link holds a replaced one until then.
  virtual void WhenSettled(std::chrono::milliseconds limit, std::function<void()> settled) = 0;
  // Any thread.
  virtual bool Closed() const = 0;
};

template <typename Record>
using AnswerFn = std::function<void(CallResult<RecordPtr<Record>>)>;
using StatusFn = std::function<void(CallStatus)>;

// An open log stream, on the link's thread. The first chunk is read at
// once; each later one only once the reader asks for it, so a reader that
// cannot take a chunk yet holds the stream where it is (the agent is slowed
// by flow control, nothing is dropped).
class LogStream {
 public:
  virtual ~LogStream() = default;
  // Reads the chunk after the one just handed over.
  virtual void ReadNext() = 0;
  // Ends the stream early; its end (CANCELLED) follows as for any other.
  virtual void Cancel() = 0;
};

struct LogSink {
  std::function<void(RecordPtr<launcher::OrvaneLog>)> chunk;
  // Once, after the last chunk: the status the stream ended with (success
  // for a normal end).
  StatusFn end;
};

// The calls. Each is made on the link's thread (AgentLink::Post) and
// answers there, exactly once and never before the call has returned. A
// call on a closed connection fails with CANCELLED; the record calls (not
// the log stream) fail with DEADLINE_EXCEEDED when the agent has not
// answered in time (kRecordCallDeadline, kVNodeCallDeadline), so an agent
// that takes a call and never answers holds up its poller only that long.
class AgentStub {
 public:
  virtual ~AgentStub() = default;

  virtual void GetSystemStats(AnswerFn<launcher::SystemStats> done) = 0;
  virtual void GetStatus(AnswerFn<launcher::OrvaneStatus> done) = 0;
  virtual void GetConfig(AnswerFn<launcher::OrvaneConfig> done) = 0;
  virtual void GetOrvaneInfo(AnswerFn<launcher::OrvaneInfo> done) = 0;
  // Answers null when the agent finished the call with success but no
  // record.
  virtual void GetVNodeConfig(AnswerFn<launcher::VNodeConfig> done) = 0;

  // Opens the log stream. It has no deadline: an agent with nothing to log
  // keeps its stream open and quiet for as long as it likes, and nothing
  // tells that apart from one whose log stalled; a switch or a lost
  // connection ends it.
  virtual std::shared_ptr<LogStream> GetLog(LogSink sink) = 0;

  virtual void UpdateConfig(const launcher::OrvaneConfig& config,
                            std::optional<std::chrono::milliseconds> deadline, StatusFn done) = 0;
  virtual void UpdateVNodeConfig(const launcher::VNodeConfig& config,
                                 std::optional<std::chrono::milliseconds> deadline, StatusFn done) = 0;
};

// One dialled connection: its state and its calls, which share it.
struct Dialled {
  std::shared_ptr<AgentChannel> channel;
  std::shared_ptr<AgentStub> stub;
};

// Makes the connection for a checked target (see rpc/target.h), whose calls
// run on the loop.
using Dialer = std::function<Dialled(const std::string& target, LinkLoop& loop)>;

}  // namespace orvane::rpc

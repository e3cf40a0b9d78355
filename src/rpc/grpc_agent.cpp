#include "rpc/grpc_agent.h"

#include <grpcpp/channel.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>

#include "launcher/launcher.grpc.pb.h"
#include "rpc/call_registry.h"
#include "rpc/status_text.h"
#include "rpc/target.h"

namespace orvane::rpc {

CallError MakeCallError(grpc::StatusCode code, const std::string& message) {
  return {code, StatusText(grpc::Status(code, message))};
}

namespace {

CallStatus ToStatus(const grpc::Status& status) {
  if (status.ok()) return {};
  return text::Fail(CallError{status.error_code(), StatusText(status)});
}

// The agent is reached directly, never through an HTTP proxy that the
// environment names (http_proxy, https_proxy, grpc_proxy): the runtime
// would otherwise tunnel even a loop-back agent through it, handing the
// configuration and its secrets to whoever runs the proxy.
std::shared_ptr<grpc::Channel> DirectChannel(const std::string& target) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  return grpc::CreateCustomChannel(DialTarget(target), grpc::InsecureChannelCredentials(), args);
}

constexpr std::chrono::seconds kWatchBusyAtMost{1};
constexpr std::chrono::seconds kWatchQuietAtMost{1};
constexpr std::chrono::milliseconds kQuietTurnsFrom{100};

// The connection's state. It shares the call registry with the calls: a
// call in flight drives the connection, and closing cancels every call.
class GrpcChannelState final : public AgentChannel {
 public:
  GrpcChannelState(std::shared_ptr<grpc::Channel> channel, std::shared_ptr<CallRegistry> calls)
      : channel_(std::move(channel)), calls_(std::move(calls)) {}

  bool IsReady() override { return channel_->GetState(false) == GRPC_CHANNEL_READY; }

  bool Settling() override {
    // IDLE counts as unsettled too: the system resolver answers on a
    // runtime thread of its own, and until it has, a fresh connection can
    // still report IDLE and start its handshake afterwards.
    const auto state = channel_->GetState(false);
    return state == GRPC_CHANNEL_CONNECTING || state == GRPC_CHANNEL_IDLE;
  }

  void AwaitStateChange(std::chrono::milliseconds limit, std::stop_token stop) override {
    // A thread blocked in a call already drives a READY connection (and sees
    // it fail). Waiting in the runtime beside it would only take the
    // connection's reads from that thread, a hand-off per message, and wake
    // the runtime's timers while idle.
    const grpc_connectivity_state state = channel_->GetState(false);
    if (state == GRPC_CHANNEL_READY) {
      if (calls_->WaitWhileBusy(std::chrono::steady_clock::now() + kWatchBusyAtMost, stop)) return;
      if (stop.stop_requested()) return;
    }
    // READY with nothing in flight (an agent whose log stream keeps failing,
    // between the stats calls), or failed and waiting for the runtime's
    // next attempt (no agent there): every other turn waits on the registry,
    // so the runtime's timer wakes once a second instead of at every limit.
    // A lost agent still shows within about a second without any call, and
    // at the next call with one; an agent that comes back is reached by the
    // runtime's own retry, which the pollers' calls drive; a switch closes
    // the registry and so ends this wait at once. A short limit (replaced
    // connections still settling beside this one) keeps the runtime wait.
    const bool quietState = state == GRPC_CHANNEL_READY || state == GRPC_CHANNEL_TRANSIENT_FAILURE;
    if (quietState && limit >= kQuietTurnsFrom && !calls_->Closed() && (quietTurn_ = !quietTurn_)) {
      calls_->WaitForClose(std::chrono::steady_clock::now() + kWatchQuietAtMost, stop);
      return;
    }
    if (stop.stop_requested()) return;
    channel_->WaitForStateChange(channel_->GetState(false), std::chrono::system_clock::now() + limit);
  }

  void CloseAll() override { calls_->CloseAll(); }
  bool Closed() const override { return calls_->Closed(); }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<CallRegistry> calls_;
  bool quietTurn_ = false;  // the watcher's thread only
};

class GrpcAgentStub final : public AgentStub {
 public:
  GrpcAgentStub(std::shared_ptr<grpc::Channel> channel, std::shared_ptr<CallRegistry> calls)
      : channel_(std::move(channel)),
        stub_(launcher::Launcher::NewStub(channel_)),
        calls_(std::move(calls)) {}

  CallResult<RecordPtr<launcher::SystemStats>> GetSystemStats(std::stop_token stop) override {
    return Unary<launcher::SystemStats>(&launcher::Launcher::Stub::GetSystemStats, stop);
  }
  CallResult<RecordPtr<launcher::OrvaneStatus>> GetStatus(std::stop_token stop) override {
    return Unary<launcher::OrvaneStatus>(&launcher::Launcher::Stub::GetStatus, stop);
  }
  CallResult<RecordPtr<launcher::OrvaneConfig>> GetConfig(std::stop_token stop) override {
    return Unary<launcher::OrvaneConfig>(&launcher::Launcher::Stub::GetConfig, stop);
  }
  CallResult<RecordPtr<launcher::OrvaneInfo>> GetOrvaneInfo(std::stop_token stop) override {
    return Unary<launcher::OrvaneInfo>(&launcher::Launcher::Stub::GetOrvaneInfo, stop);
  }

  CallResult<RecordPtr<launcher::VNodeConfig>> GetVNodeConfig(std::stop_token stop) override;

  CallStatus GetLog(std::stop_token stop, const LogSink& sink) override {
    TrackedContext context(calls_, stop);
    auto reader = stub_->GetLog(context.Get(), google::protobuf::Empty());
    while (true) {
      auto chunk = std::make_shared<launcher::OrvaneLog>();
      if (!reader->Read(chunk.get())) break;  // end-of-stream and errors alike
      if (!sink(std::move(chunk))) {
        context.Get()->TryCancel();
        break;
      }
    }
    return ToStatus(reader->Finish());  // the stream has ended: at once
  }

  CallStatus UpdateConfig(const launcher::OrvaneConfig& config,
                          std::optional<std::chrono::milliseconds> deadline) override {
    return Update(&launcher::Launcher::Stub::UpdateConfig, config, deadline);
  }
  CallStatus UpdateVNodeConfig(const launcher::VNodeConfig& config,
                               std::optional<std::chrono::milliseconds> deadline) override {
    return Update(&launcher::Launcher::Stub::UpdateVNodeConfig, config, deadline);
  }

 private:
  template <typename Record, typename Call>
  CallResult<RecordPtr<Record>> Unary(Call call, std::stop_token stop) {
    TrackedContext context(calls_, stop);
    context.Get()->set_deadline(std::chrono::system_clock::now() + kRecordCallDeadline);
    auto record = std::make_shared<Record>();
    const grpc::Status status = ((*stub_).*call)(context.Get(), google::protobuf::Empty(), record.get());
    if (!status.ok()) return text::Fail(CallError{status.error_code(), StatusText(status)});
    return RecordPtr<Record>(std::move(record));
  }

  template <typename Call, typename Request>
  CallStatus Update(Call call, const Request& request, std::optional<std::chrono::milliseconds> deadline) {
    TrackedContext context(calls_);
    if (deadline) context.Get()->set_deadline(std::chrono::system_clock::now() + *deadline);
    google::protobuf::Empty reply;
    return ToStatus(((*stub_).*call)(context.Get(), request, &reply));
  }

  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<launcher::Launcher::Stub> stub_;
  std::shared_ptr<CallRegistry> calls_;
};

// Operations on a private completion queue: each call below starts one
// operation (or a write and a read together), then waits for them here.
class OneByOne {
 public:
  ~OneByOne() {
    cq_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (cq_.Next(&tag, &ok)) {
    }
  }
  grpc::CompletionQueue* queue() { return &cq_; }
  // Two distinct tags; only their identity matters.
  static void* tag() { return reinterpret_cast<void*>(1); }
  static void* secondTag() { return reinterpret_cast<void*>(2); }
  // True when the operation just started went through.
  bool Wait() {
    void* tag = nullptr;
    bool ok = false;
    return cq_.Next(&tag, &ok) && ok;
  }
  // Waits for both operations started with tag() and secondTag(); true when
  // the second went through.
  bool WaitBothForSecond() {
    bool second = false;
    for (int i = 0; i < 2; ++i) {
      void* tag = nullptr;
      bool ok = false;
      if (!cq_.Next(&tag, &ok)) return false;
      if (tag == secondTag()) second = ok;
    }
    return second;
  }

 private:
  grpc::CompletionQueue cq_;
};

// GetVNodeConfig is read as a stream of records, through the generic
// client, so that an agent that finishes the call with success but no record
// (end-of-stream) can be told apart from an error: the unary client would
// turn that into an error. The request and the answer are the same bytes on
// the wire as a unary call's.
CallResult<RecordPtr<launcher::VNodeConfig>> GrpcAgentStub::GetVNodeConfig(std::stop_token stop) {
  TrackedContext context(calls_, stop);
  context.Get()->set_deadline(std::chrono::system_clock::now() + kVNodeCallDeadline);
  OneByOne ops;
  grpc::GenericStub generic(channel_);
  // The call's start goes out with the request in one write, and the answer
  // is awaited alongside it: two waits fewer than one step at a time.
  context.Get()->set_initial_metadata_corked(true);
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call =
      generic.PrepareCall(context.Get(), "/launcher.Launcher/GetVNodeConfig", ops.queue());
  call->StartCall(nullptr);  // corked: nothing is sent and no tag comes back
  grpc::ByteBuffer request;
  bool ownBuffer = false;
  grpc::SerializationTraits<google::protobuf::Empty>::Serialize(google::protobuf::Empty(), &request,
                                                                &ownBuffer);
  call->WriteLast(request, grpc::WriteOptions(), ops.tag());
  grpc::ByteBuffer answer;
  call->Read(&answer, ops.secondTag());
  const bool got = ops.WaitBothForSecond();
  std::shared_ptr<launcher::VNodeConfig> record;
  std::optional<CallError> broken;
  if (got) {
    record = std::make_shared<launcher::VNodeConfig>();
    const grpc::Status parsed =
        grpc::SerializationTraits<launcher::VNodeConfig>::Deserialize(&answer, record.get());
    grpc::ByteBuffer extra;
    if (!parsed.ok()) {
      broken = MakeCallError(grpc::StatusCode::INTERNAL, "failed to parse the answer");
    } else {
      call->Read(&extra, ops.tag());
      // A unary answer has one record; more is a broken agent.
      if (ops.Wait()) broken = MakeCallError(grpc::StatusCode::INTERNAL, "more than one answer");
    }
    if (broken) context.Get()->TryCancel();
  }
  grpc::Status status;
  call->Finish(&status, ops.tag());
  ops.Wait();
  if (broken) return text::Fail(std::move(*broken));
  if (!status.ok()) return text::Fail(CallError{status.error_code(), StatusText(status)});
  return RecordPtr<launcher::VNodeConfig>(std::move(record));  // null on end-of-stream
}

}  // namespace

Dialled DialGrpc(const std::string& target) {
  auto channel = DirectChannel(target);
  auto calls = std::make_shared<CallRegistry>();
  channel->GetState(/*try_to_connect=*/true);  // connect now, not on the first call
  return {std::make_shared<GrpcChannelState>(channel, calls),
          std::make_shared<GrpcAgentStub>(channel, calls)};
}

}  // namespace orvane::rpc

#include "rpc/grpc_agent.h"

#include <atomic>
#include <unordered_set>

#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>

#include "launcher/launcher.grpc.pb.h"
#include "rpc/link_loop.h"
#include "rpc/status_text.h"
#include "rpc/target.h"

namespace orvane::rpc {

CallError MakeCallError(grpc::StatusCode code, const std::string& message) {
  return {code, StatusText(grpc::Status(code, message))};
}

namespace {

using Stub = launcher::Launcher::Stub;
using Empty = google::protobuf::Empty;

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

class Call;

// One channel, its generated and generic stubs, and the calls in flight on
// it, which closing cancels: the runtime has no way to close a channel.
class GrpcConnection final : public AgentChannel,
                             public AgentStub,
                             public std::enable_shared_from_this<GrpcConnection> {
 public:
  GrpcConnection(std::shared_ptr<grpc::Channel> channel, LinkLoop& loop)
      : channel_(std::move(channel)),
        stub_(launcher::Launcher::NewStub(channel_)),
        generic_(channel_),
        loop_(loop) {}

  bool IsReady() override { return channel_->GetState(false) == GRPC_CHANNEL_READY; }
  void CloseAll() override;
  bool Closed() const override { return closed_.load(); }
  void WhenSettled(std::chrono::milliseconds limit, std::function<void()> settled) override;

  void GetSystemStats(AnswerFn<launcher::SystemStats> done) override {
    Unary(&Stub::PrepareAsyncGetSystemStats, std::move(done));
  }
  void GetStatus(AnswerFn<launcher::OrvaneStatus> done) override {
    Unary(&Stub::PrepareAsyncGetStatus, std::move(done));
  }
  void GetConfig(AnswerFn<launcher::OrvaneConfig> done) override {
    Unary(&Stub::PrepareAsyncGetConfig, std::move(done));
  }
  void GetOrvaneInfo(AnswerFn<launcher::OrvaneInfo> done) override {
    Unary(&Stub::PrepareAsyncGetOrvaneInfo, std::move(done));
  }
  void GetVNodeConfig(AnswerFn<launcher::VNodeConfig> done) override;
  std::shared_ptr<LogStream> GetLog(LogSink sink) override;
  void UpdateConfig(const launcher::OrvaneConfig& config, std::optional<std::chrono::milliseconds> deadline,
                    StatusFn done) override {
    Update(&Stub::PrepareAsyncUpdateConfig, config, deadline, std::move(done));
  }
  void UpdateVNodeConfig(const launcher::VNodeConfig& config,
                         std::optional<std::chrono::milliseconds> deadline, StatusFn done) override {
    Update(&Stub::PrepareAsyncUpdateVNodeConfig, config, deadline, std::move(done));
  }

  Stub& stub() { return *stub_; }
  grpc::GenericStub& generic() { return generic_; }
  LinkLoop& loop() { return loop_; }
  // A call's start and end, on the link's thread. A call that starts on a
  // closed connection is cancelled before it reaches the agent.
  void Began(Call* call);
  void Ended(Call* call);

 private:
  template <typename Record, typename Prepare>
  void Unary(Prepare prepare, AnswerFn<Record> done);
  template <typename Request, typename Prepare>
  void Update(Prepare prepare, const Request& request, std::optional<std::chrono::milliseconds> deadline,
              StatusFn done);

  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<Stub> stub_;
  grpc::GenericStub generic_;
  LinkLoop& loop_;
  // Looks at the state again after each change, or after kSettleStep.
  void WatchSettling();

  std::atomic<bool> closed_{false};
  std::unordered_set<Call*> calls_;  // the link's thread only
  // WhenSettled's, the link's thread only.
  struct StateChanged final : Completion {
    explicit StateChanged(GrpcConnection& connection) : connection(connection) {}
    void Done(bool) override { connection.WatchSettling(); }
    GrpcConnection& connection;
  } stateChanged_{*this};
  std::function<void()> settled_;
  std::chrono::steady_clock::time_point settleBy_;
};

// One call in flight: its context, counted in with the loop (which waits for
// it when stopping) and with its connection (which cancels it when closed)
// from construction until End.
class Call {
 public:
  explicit Call(std::shared_ptr<GrpcConnection> connection, std::optional<std::chrono::milliseconds> deadline)
      : connection_(std::move(connection)) {
    if (deadline) context_.set_deadline(std::chrono::system_clock::now() + *deadline);
    connection_->Began(this);
  }
  virtual ~Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  void Cancel() { context_.TryCancel(); }

 protected:
  // After the call's last operation has completed.
  void End() {
    if (connection_) connection_->Ended(this);
    connection_.reset();
  }

  grpc::ClientContext context_;
  std::shared_ptr<GrpcConnection> connection_;
};

void GrpcConnection::CloseAll() {
  closed_ = true;
  for (Call* call : calls_) call->Cancel();
}

// How long one look at a settling connection waits at most: a stop waits
// no longer than this for the look under way.
constexpr std::chrono::milliseconds kSettleStep{100};

void GrpcConnection::WhenSettled(std::chrono::milliseconds limit, std::function<void()> settled) {
  settled_ = std::move(settled);
  settleBy_ = std::chrono::steady_clock::now() + limit;
  loop_.CallBegan();  // a stop waits for the look under way
  WatchSettling();
}

void GrpcConnection::WatchSettling() {
  // IDLE counts as unsettled too: the system resolver answers on a runtime
  // thread of its own, and until it has, a fresh connection can still
  // report IDLE and start its handshake afterwards.
  const grpc_connectivity_state state = channel_->GetState(false);
  const bool settling = state == GRPC_CHANNEL_CONNECTING || state == GRPC_CHANNEL_IDLE;
  if (settling && !loop_.Stopping() && std::chrono::steady_clock::now() < settleBy_) {
    channel_->NotifyOnStateChange(state, std::chrono::system_clock::now() + kSettleStep, &loop_.Queue(),
                                  &stateChanged_);
    return;
  }
  loop_.CallEnded();
  // Last: the callback may hold the last reference to this connection.
  std::function<void()> settled = std::move(settled_);
  settled();
}

void GrpcConnection::Began(Call* call) {
  loop_.CallBegan();
  calls_.insert(call);
  if (closed_) call->Cancel();  // takes effect when the call starts
}

void GrpcConnection::Ended(Call* call) {
  calls_.erase(call);
  loop_.CallEnded();
}

// A tag that hands its completion to a member of its call.
template <typename Owner>
struct Step final : Completion {
  Step(Owner* owner, void (Owner::*then)(bool)) : owner(owner), then(then) {}
  void Done(bool ok) override { (owner->*then)(ok); }
  Owner* owner;
  void (Owner::*then)(bool);
};

// A unary call: one operation (start, request, answer and status together),
// one completion. Deletes itself once answered.
template <typename Request, typename Reply, typename Answer>
class UnaryCall final : public Call {
 public:
  using Prepare = std::unique_ptr<grpc::ClientAsyncResponseReader<Reply>> (Stub::*)(grpc::ClientContext*,
                                                                                    const Request&,
                                                                                    grpc::CompletionQueue*);
  UnaryCall(std::shared_ptr<GrpcConnection> connection, std::optional<std::chrono::milliseconds> deadline,
            std::function<void(Answer)> done)
      : Call(std::move(connection), deadline), done_(std::move(done)) {}

  void Start(Prepare prepare, const Request& request) {
    reader_ = ((connection_->stub()).*prepare)(&context_, request, &connection_->loop().Queue());
    reader_->StartCall();
    reader_->Finish(reply_.get(), &status_, &finished_);
  }

 private:
  void Finished(bool ok) {
    End();
    // The answer did not parse (text that is not UTF-8, say) or never came,
    // while the agent's status says success: as the blocking client says.
    if (!ok && status_.ok())
      status_ = grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "No message returned for unary request");
    std::function<void(Answer)> done = std::move(done_);
    if constexpr (std::is_same_v<Answer, CallStatus>) {
      auto status = ToStatus(status_);
      delete this;
      done(std::move(status));
    } else {
      Answer answer = status_.ok() ? Answer(RecordPtr<Reply>(std::move(reply_)))
                                   : Answer(text::Fail(CallError{status_.error_code(), StatusText(status_)}));
      delete this;
      done(std::move(answer));
    }
  }

  std::function<void(Answer)> done_;
  std::shared_ptr<Reply> reply_ = std::make_shared<Reply>();
  grpc::Status status_;
  std::unique_ptr<grpc::ClientAsyncResponseReader<Reply>> reader_;
  Step<UnaryCall> finished_{this, &UnaryCall::Finished};
};

template <typename Record, typename Prepare>
void GrpcConnection::Unary(Prepare prepare, AnswerFn<Record> done) {
  auto* call = new UnaryCall<Empty, Record, CallResult<RecordPtr<Record>>>(
      shared_from_this(), kRecordCallDeadline, std::move(done));
  call->Start(prepare, Empty());
}

template <typename Request, typename Prepare>
void GrpcConnection::Update(Prepare prepare, const Request& request,
                            std::optional<std::chrono::milliseconds> deadline, StatusFn done) {
  auto* call = new UnaryCall<Request, Empty, CallStatus>(shared_from_this(), deadline, std::move(done));
  call->Start(prepare, request);
}

// The log stream: start, then one read at a time, each after the reader
// asked for it, then the status. Kept alive by itself while an operation is
// on the queue, and by the reader's handle.
class LogCall final : public Call, public LogStream, public std::enable_shared_from_this<LogCall> {
 public:
  LogCall(std::shared_ptr<GrpcConnection> connection, LogSink sink)
      : Call(std::move(connection), std::nullopt), sink_(std::move(sink)) {}

  void Start() {
    self_ = shared_from_this();
    reader_ = connection_->stub().PrepareAsyncGetLog(&context_, Empty(), &connection_->loop().Queue());
    busy_ = true;
    reader_->StartCall(&started_);
  }

  void ReadNext() override {
    if (busy_ || finishing_ || cancelled_) return;
    Read();
  }

  void Cancel() override {
    if (finishing_ || cancelled_) return;
    cancelled_ = true;
    Call::Cancel();
    // Between two chunks no operation is on the queue to fail: end it here.
    // Otherwise the one on the queue ends it, whether it fails or, having
    // completed just before the cancel, succeeds.
    if (!busy_) Finish();
  }

 private:
  void Started(bool ok) {
    busy_ = false;
    if (!ok || cancelled_) return Finish();
    Read();
  }
  void Read() {
    busy_ = true;
    chunk_ = std::make_shared<launcher::OrvaneLog>();
    reader_->Read(chunk_.get(), &read_);
  }
  void ReadDone(bool ok) {
    busy_ = false;
    if (!ok || cancelled_) return Finish();  // end-of-stream and errors alike
    sink_.chunk(std::move(chunk_));
  }
  void Finish() {
    finishing_ = true;
    reader_->Finish(&status_, &finished_);
  }
  void Finished(bool) {
    End();
    StatusFn end = std::move(sink_.end);
    sink_ = {};
    auto keep = std::move(self_);  // this lives on while the reader holds it
    end(ToStatus(status_));
  }

  LogSink sink_;
  std::shared_ptr<LogCall> self_;
  std::unique_ptr<grpc::ClientAsyncReader<launcher::OrvaneLog>> reader_;
  std::shared_ptr<launcher::OrvaneLog> chunk_;
  grpc::Status status_;
  bool busy_ = false;  // an operation is on the queue
  bool cancelled_ = false;
  bool finishing_ = false;
  Step<LogCall> started_{this, &LogCall::Started};
  Step<LogCall> read_{this, &LogCall::ReadDone};
  Step<LogCall> finished_{this, &LogCall::Finished};
};

std::shared_ptr<LogStream> GrpcConnection::GetLog(LogSink sink) {
  auto call = std::make_shared<LogCall>(shared_from_this(), std::move(sink));
  call->Start();
  return call;
}

// GetVNodeConfig is read as a stream of records, through the generic
// client, so that an agent that finishes the call with success but no record
// (end-of-stream) can be told apart from an error: the unary client would
// turn that into an error. The request and the answer are the same bytes on
// the wire as a unary call's. Deletes itself once answered.
class VNodeCall final : public Call {
 public:
  VNodeCall(std::shared_ptr<GrpcConnection> connection, AnswerFn<launcher::VNodeConfig> done)
      : Call(std::move(connection), kVNodeCallDeadline), done_(std::move(done)) {}

  void Start() {
    // The call's start goes out with the request in one write, and the
    // answer is awaited alongside it.
    context_.set_initial_metadata_corked(true);
    call_ = connection_->generic().PrepareCall(&context_, "/launcher.Launcher/GetVNodeConfig",
                                               &connection_->loop().Queue());
    call_->StartCall(nullptr);  // corked: nothing is sent and no tag comes back
    grpc::ByteBuffer request;
    bool ownBuffer = false;
    grpc::SerializationTraits<Empty>::Serialize(Empty(), &request, &ownBuffer);
    pending_ = 2;
    call_->WriteLast(request, grpc::WriteOptions(), &written_);
    call_->Read(&answer_, &read_);
  }

 private:
  void Written(bool) {
    if (--pending_ == 0) Answered();
  }
  void Read(bool ok) {
    got_ = ok;
    if (--pending_ == 0) Answered();
  }
  void Answered() {
    if (!got_) return Finish();
    record_ = std::make_shared<launcher::VNodeConfig>();
    if (!grpc::SerializationTraits<launcher::VNodeConfig>::Deserialize(&answer_, record_.get()).ok()) {
      return Broken("failed to parse the answer");
    }
    call_->Read(&extra_, &extraRead_);
  }
  void ExtraRead(bool ok) {
    // A unary answer has one record; more is a broken agent.
    if (ok) return Broken("more than one answer");
    Finish();
  }
  void Broken(const char* why) {
    broken_ = MakeCallError(grpc::StatusCode::INTERNAL, why);
    context_.TryCancel();
    Finish();
  }
  void Finish() { call_->Finish(&status_, &finished_); }
  void Finished(bool) {
    End();
    CallResult<RecordPtr<launcher::VNodeConfig>> answer =
        broken_ ? CallResult<RecordPtr<launcher::VNodeConfig>>(text::Fail(std::move(*broken_)))
        : !status_.ok()
            ? text::Fail(CallError{status_.error_code(), StatusText(status_)})
            : CallResult<RecordPtr<launcher::VNodeConfig>>(RecordPtr<launcher::VNodeConfig>(record_));
    auto done = std::move(done_);
    delete this;
    done(std::move(answer));  // null on end-of-stream
  }

  AnswerFn<launcher::VNodeConfig> done_;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call_;
  grpc::ByteBuffer answer_;
  grpc::ByteBuffer extra_;
  std::shared_ptr<launcher::VNodeConfig> record_;
  std::optional<CallError> broken_;
  grpc::Status status_;
  int pending_ = 0;
  bool got_ = false;
  Step<VNodeCall> written_{this, &VNodeCall::Written};
  Step<VNodeCall> read_{this, &VNodeCall::Read};
  Step<VNodeCall> extraRead_{this, &VNodeCall::ExtraRead};
  Step<VNodeCall> finished_{this, &VNodeCall::Finished};
};

void GrpcConnection::GetVNodeConfig(AnswerFn<launcher::VNodeConfig> done) {
  (new VNodeCall(shared_from_this(), std::move(done)))->Start();
}

}  // namespace

Dialled DialGrpc(const std::string& target, LinkLoop& loop) {
  auto channel = DirectChannel(target);
  channel->GetState(/*try_to_connect=*/true);  // connect now, not on the first call
  auto connection = std::make_shared<GrpcConnection>(std::move(channel), loop);
  return {connection, connection};
}

}  // namespace orvane::rpc

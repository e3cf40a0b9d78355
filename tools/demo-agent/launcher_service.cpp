/*
 * Answers the Launcher calls, either with real data from the host, the identity and the shared
 * state, or with the faults that the options ask for. Each handler first asks Failure and then
 * Hangs, and only then builds its normal answer, so an injected error wins over a hang. Oversized
 * or invalid text is put in last, over the real values. GetVNodeConfig takes another path:
 * CreateReactor makes one reactor per call, which asks VNodeConfigAnswer what to do and sends the
 * raw bytes itself.
 */
#include "launcher_service.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_writer.h>

#include "host_facts.h"

namespace orvane::demo {
namespace {

// Larger than the 4 MiB a client accepts by default.
const std::string& Oversized() {
  // 4 * 1024 * 1024 + 1024 is 4195328 characters, so this one field alone takes a message over the
  // limit. The string is built on the first call and shared by later ones; initialisation of a
  // local static is thread-safe.
  static const std::string text(4 * 1024 * 1024 + 1024, 'x');
  return text;
}
constexpr const char* kBadUtf8 = "bad \xC3\x28 text \xFF";
// The demo agent stands in for the Go-built agent, so its build reads as
// that agent's would (the panel shows "go1.20.4" as "Go 1.20.4").
constexpr const char* kGoVersion = "go1.20.4";

}  // namespace

// The options, identity, state and log are kept as references, so the caller must keep all four
// alive for as long as the service runs.
LauncherService::LauncherService(const Options& options, const AgentIdentity& identity, AgentState& state,
                                 ActivityLog& log)
    : options_(options), identity_(identity), state_(state), log_(log) {
  // Every counter is created here, before calls arrive. Handlers on several threads then only look
  // entries up and change the atomic counts, which is why the map needs no lock.
  for (const auto& [method, calls] : options_.hang) hangCalls_[method] = 0;
}

bool LauncherService::Hangs(const std::string& method) {
  auto it = hangCalls_.find(method);
  if (it == hangCalls_.end()) return false;
  // fetch_add gives the count before this call. With a limit of 2, the calls see 0, 1 and 2: the
  // first two hang and the third is answered. The lookup in options_.hang cannot throw, since
  // hangCalls_ was filled from the same keys.
  return it->second.fetch_add(1) < options_.hang.at(method);
}

// Every method starts here, so this is also where calls are traced.
const grpc::Status* LauncherService::Failure(const std::string& method) const {
  if (options_.traceCalls) {
    std::printf("call %s\n", method.c_str());
    // Flushed at once so that a program reading stdout through a pipe sees the call while it is
    // still running.
    std::fflush(stdout);
  }
  // The result points into the options and is not owned by the caller; null means that no failure
  // is set for the method and the handler should go on.
  auto it = options_.failures.find(method);
  return it == options_.failures.end() ? nullptr : &it->second;
}

// Holds the handler's thread and looks every 20 ms whether the call was cancelled, which a passed
// deadline also causes. GetVNodeConfig does not use this, because its reactor must not block a
// callback thread.
grpc::Status LauncherService::Hang(grpc::ServerContext* context) const {
  while (!context->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return grpc::Status(grpc::StatusCode::CANCELLED, "caller left");
}

grpc::Status LauncherService::GetSystemStats(grpc::ServerContext* context, const google::protobuf::Empty*,
                                             launcher::SystemStats* out) {
  if (auto* f = Failure("GetSystemStats")) return *f;
  if (Hangs("GetSystemStats")) return Hang(context);
  *out = ReadSystemStats();
  if (options_.oversize.count("GetSystemStats")) out->set_cpu_model(Oversized());
  return grpc::Status::OK;
}

grpc::Status LauncherService::GetOrvaneInfo(grpc::ServerContext* context, const google::protobuf::Empty*,
                                            launcher::OrvaneInfo* out) {
  if (auto* f = Failure("GetOrvaneInfo")) return *f;
  if (Hangs("GetOrvaneInfo")) return Hang(context);
  out->set_version(identity_.version);
  out->set_git_commit("demo");
  out->set_build_date(identity_.buildDate);
  out->set_start_time(identity_.startTime);
  for (const auto& ip : IpAddresses()) out->add_ip_addresses(ip);
  out->set_goos("linux");
  out->set_goarch(Architecture());
  out->set_goversion(kGoVersion);
  out->set_hostname(HostName());
  // These two replace the real host name set above. When both are asked for, the invalid text is
  // set last and wins.
  if (options_.oversize.count("GetOrvaneInfo")) out->set_hostname(Oversized());
  if (options_.badUtf8.count("GetOrvaneInfo")) out->set_hostname(kBadUtf8);
  return grpc::Status::OK;
}

grpc::Status LauncherService::GetConfig(grpc::ServerContext* context, const google::protobuf::Empty*,
                                        launcher::OrvaneConfig* out) {
  if (auto* f = Failure("GetConfig")) return *f;
  if (Hangs("GetConfig")) return Hang(context);
  *out = state_.Config();
  if (options_.oversize.count("GetConfig")) out->set_friendly_name(Oversized());
  if (options_.badUtf8.count("GetConfig")) out->set_friendly_name(kBadUtf8);
  return grpc::Status::OK;
}

grpc::Status LauncherService::GetStatus(grpc::ServerContext* context, const google::protobuf::Empty*,
                                        launcher::OrvaneStatus* out) {
  if (auto* f = Failure("GetStatus")) return *f;
  if (Hangs("GetStatus")) return Hang(context);
  *out = state_.Status(identity_.started);
  return grpc::Status::OK;
}

grpc::Status LauncherService::GetLog(grpc::ServerContext* context, const google::protobuf::Empty*,
                                     grpc::ServerWriter<launcher::OrvaneLog>* writer) {
  if (auto* f = Failure("GetLog")) return *f;
  if (Hangs("GetLog")) return Hang(context);  // open, and quiet
  // A single faulty chunk is sent and the stream ends with success, whatever the chunk limit says.
  // Here the oversized text wins when both faults are set.
  if (options_.oversize.count("GetLog") || options_.badUtf8.count("GetLog")) {
    launcher::OrvaneLog chunk;
    chunk.set_content(options_.oversize.count("GetLog") ? Oversized() : std::string(kBadUtf8));
    writer->Write(chunk);
    return grpc::Status::OK;
  }
  if (options_.syntheticLog()) return SyntheticLog(context, writer);

  // The activity log from now on, for as long as the caller stays.
  log_.Write("INFO", "log stream opened by " + context->peer());
  std::uint64_t next = log_.End() - 1;  // starting with the line just written
  std::uint64_t sent = 0;
  while (!context->IsCancelled()) {
    // Tested before waiting for a line, so a limit of 0 ends the stream without a chunk, and a
    // limit of 3 ends it right after the third write instead of at the next log line.
    if (options_.logChunks && sent >= *options_.logChunks) return grpc::Status::OK;
    // The wait is bounded so that the loop gets back to the cancellation test even when the log is
    // quiet.
    auto line = log_.Next(next, std::chrono::milliseconds(100));
    if (!line) continue;
    launcher::OrvaneLog chunk;
    chunk.set_content(*line);
    if (!writer->Write(chunk)) break;
    ++sent;
  }
  return grpc::Status(grpc::StatusCode::CANCELLED, "log reader left");
}

// Sends numbered filler chunks until the limit is reached or the reader leaves; without a limit
// only the reader ends it. Size and rate fall back to 100 bytes and no throttling.
grpc::Status LauncherService::SyntheticLog(grpc::ServerContext* context,
                                           grpc::ServerWriter<launcher::OrvaneLog>* writer) {
  const std::size_t size = options_.logSize.value_or(100);
  const double rate = options_.logRate.value_or(0);
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; !options_.logChunks || i < *options_.logChunks; ++i) {
    if (context->IsCancelled()) return grpc::Status(grpc::StatusCode::CANCELLED, "log reader left");
    // Each burst is due at a time counted from the start, not from the previous burst, so slow
    // writes do not add up to a lower rate. At 1000 per second in bursts of 10, chunk 10 is due at
    // 10 ms and chunk 20 at 20 ms. The option parser keeps logBurst at 1 or more, which the
    // remainder relies on.
    if (rate > 0 && i % options_.logBurst == 0) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(double(i) / rate)));
    }
    // The sequence number first, so that readers can check order and gaps.
    std::string text = std::to_string(i) + " ";
    if (options_.logStamp) {
      text += "t=" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + " ";
    }
    // Pads with dots up to the size but never cuts the number or the stamp: with size 1, chunk 12
    // is still sent as "12 ", three bytes.
    text.resize(std::max(size, text.size()), '.');
    launcher::OrvaneLog chunk;
    chunk.set_content(std::move(text));
    if (!writer->Write(chunk)) return grpc::Status(grpc::StatusCode::CANCELLED, "log reader left");
  }
  return grpc::Status::OK;
}

grpc::Status LauncherService::UpdateConfig(grpc::ServerContext* context, const launcher::OrvaneConfig* config,
                                           google::protobuf::Empty*) {
  if (auto* f = Failure("UpdateConfig")) return *f;
  if (Hangs("UpdateConfig")) return Hang(context);
  // A returned text means the update was refused; it goes both to the log and to the caller.
  if (auto err = state_.UpdateConfig(*config)) {
    log_.Write("WARN", "configuration update refused: " + *err);
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, *err);
  }
  return grpc::Status::OK;
}

grpc::Status LauncherService::UpdateVNodeConfig(grpc::ServerContext* context,
                                                const launcher::VNodeConfig* config,
                                                google::protobuf::Empty*) {
  if (auto* f = Failure("UpdateVNodeConfig")) return *f;
  if (Hangs("UpdateVNodeConfig")) return Hang(context);
  if (auto err = state_.UpdateVNodes(*config)) {
    log_.Write("WARN", "workstation update refused: " + *err);
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, *err);
  }
  return grpc::Status::OK;
}

// Only reports what should happen, leaving the sending to the reactor. Both flags are reset first,
// and an OK status alone does not mean a record: the caller must look at hang, then at the status
// and withRecord.
grpc::Status LauncherService::VNodeConfigAnswer(launcher::VNodeConfig& out, bool& withRecord, bool& hang) {
  withRecord = false;
  hang = false;
  if (auto* f = Failure("GetVNodeConfig")) return *f;
  if (Hangs("GetVNodeConfig")) {
    hang = true;
    return grpc::Status::OK;
  }
  if (options_.vnodeWithoutRecord) return grpc::Status::OK;
  out = state_.VNodes();
  // The faulty text goes into an extra node, so the real nodes stay in the answer.
  if (options_.oversize.count("GetVNodeConfig")) out.add_nodes()->set_name(Oversized());
  if (options_.badUtf8.count("GetVNodeConfig")) out.add_nodes()->set_name(kBadUtf8);
  withRecord = true;
  return grpc::Status::OK;
}

namespace {

// One GetVNodeConfig call: read the request, answer, finish.
class VNodeConfigReactor final : public grpc::ServerGenericBidiReactor {
 public:
  // A null service marks an unknown path. The read may complete on another thread at once, so it
  // is started only when all members are initialised.
  VNodeConfigReactor(LauncherService* service) : service_(service) { StartRead(&request_); }

  void OnReadDone(bool ok) override {
    if (!service_) {  // an unknown path
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method"));
      return;
    }
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
      return;
    }
    launcher::VNodeConfig record;
    bool withRecord = false;
    bool hang = false;
    const grpc::Status status = service_->VNodeConfigAnswer(record, withRecord, hang);
    if (hang) {
      // No answer: the call ends when the caller cancels it or its deadline
      // passes (OnCancel), whichever of the two reactions comes second.
      std::lock_guard lock(hangMu_);
      // OnCancel may run before or after this point. Under the lock each side sets its own flag
      // and looks at the other's, so whichever comes second calls Finish, and it is called exactly
      // once.
      if (cancelled_) {
        Finish(grpc::Status(grpc::StatusCode::CANCELLED, "caller left"));
      } else {
        hanging_ = true;
      }
      return;
    }
    if (!status.ok() || !withRecord) {
      Finish(status);
      return;
    }
    bool own = false;
    if (!grpc::SerializationTraits<launcher::VNodeConfig>::Serialize(record, &response_, &own).ok()) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "cannot encode the workstation configuration"));
      return;
    }
    switch (service_->VNodeBrokenAnswer()) {
      case Options::VNodeBroken::kTwice:
        // Set before the write starts, because OnWriteDone may run before StartWrite returns.
        twice_ = true;
        StartWrite(&response_);  // the second copy follows in OnWriteDone
        return;
      case Options::VNodeBroken::kGarbled: {
        // A field number 0 with a truncated value: no protobuf parser accepts it.
        static constexpr char kGarbage[] = "\x00\xff\xff";
        // The array holds 4 bytes with the terminator, so 3 are sent. strlen would give 0 here,
        // since the first byte is zero.
        grpc::Slice slice(kGarbage, sizeof kGarbage - 1);
        response_ = grpc::ByteBuffer(&slice, 1);
        break;
      }
      case Options::VNodeBroken::kNo: break;
    }
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }
  void OnWriteDone(bool ok) override {
    if (!twice_) return;
    // Cleared first so that the second copy cannot lead to a third.
    twice_ = false;
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::CANCELLED, "the caller went away"));
      return;
    }
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }
  void OnCancel() override {
    std::lock_guard lock(hangMu_);
    cancelled_ = true;
    // A call that is not hanging is finished by the other callbacks, so here it only gets its flag
    // set.
    if (hanging_) Finish(grpc::Status(grpc::StatusCode::CANCELLED, "caller left"));
  }
  // gRPC calls this last, after all other reactions, so the reactor can free itself here.
  void OnDone() override { delete this; }

 private:
  LauncherService* service_;
  std::mutex hangMu_;
  bool hanging_ = false;    // this call is left unanswered
  bool cancelled_ = false;  // the caller has gone (or its deadline passed)
  // Both buffers are members because the reads and writes work on them after the method that
  // started them has returned.
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  bool twice_ = false;  // the first of two copies is on its way
};

}  // namespace

grpc::ServerGenericBidiReactor* VNodeConfigService::CreateReactor(
    grpc::GenericCallbackServerContext* context) {
  const bool known = context->method() == "/launcher.Launcher/GetVNodeConfig";
  return new VNodeConfigReactor(known ? &service_ : nullptr);
}

}  // namespace orvane::demo

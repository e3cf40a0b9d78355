#include "rpc/agent_link.h"

#include <condition_variable>
#include <mutex>

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "rpc/call_registry.h"
#include "rpc/status_text.h"
#include "rpc/target.h"

namespace orvane::rpc {
namespace {

// The agent link never logs; the runtimes' own stderr lines (a lost
// connection, a malformed record) would break the log's one line form.
void SilenceRuntimeLogs() {
  static std::once_flag once;
  std::call_once(once, [] {
    gpr_set_log_function([](gpr_log_func_args*) {});
    google::protobuf::SetLogHandler(nullptr);
  });
}

}  // namespace

struct AgentLink::State {
  mutable std::mutex mu;
  mutable std::condition_variable_any present;
  HandlePtr handle;
};

AgentLink::AgentLink() : state_(std::make_unique<State>()) { SilenceRuntimeLogs(); }

AgentLink::~AgentLink() {
  std::lock_guard lock(state_->mu);
  if (state_->handle) state_->handle->calls->CloseAll();
}

std::optional<std::string> AgentLink::Connect(std::string_view address) {
  const std::string target = NormalizeAddress(address);
  std::lock_guard lock(state_->mu);
  if (state_->handle) {
    // Ends every call on the old connection (the open log stream above all);
    // copies still held elsewhere can start no new call on it.
    state_->handle->calls->CloseAll();
    state_->handle.reset();
  }
  if (auto error = CheckTarget(target)) return error;

  auto handle = std::make_shared<AgentHandle>();
  handle->target = target;
  handle->connection = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  handle->connection->GetState(/*try_to_connect=*/true);  // connect now, not on the first call
  handle->client = launcher::Launcher::NewStub(handle->connection);
  handle->calls = std::make_shared<CallRegistry>();
  state_->handle = std::move(handle);
  state_->present.notify_all();
  return std::nullopt;
}

HandlePtr AgentLink::CurrentAgent() const {
  std::lock_guard lock(state_->mu);
  return state_->handle;
}

HandlePtr AgentLink::waitForAgent(std::stop_token stop) const {
  std::unique_lock lock(state_->mu);
  state_->present.wait(lock, stop, [&] { return state_->handle != nullptr; });
  return state_->handle;
}

bool IsReady(const HandlePtr& handle) {
  return handle && handle->connection->GetState(/*try_to_connect=*/false) == GRPC_CHANNEL_READY;
}

AgentLink& DefaultLink() {
  static AgentLink link;
  return link;
}

namespace {

template <typename Request, typename Call>
std::optional<std::string> Update(const AgentHandle& handle, const Request& request, Call call) {
  TrackedContext context(handle.calls);
  google::protobuf::Empty reply;
  const grpc::Status status = ((*handle.client).*call)(context.get(), request, &reply);
  if (status.ok()) return std::nullopt;
  return StatusText(status);
}

}  // namespace

std::optional<std::string> UpdateConfig(const AgentHandle& handle, const launcher::OrvaneConfig& config) {
  return Update(handle, config, &launcher::Launcher::Stub::UpdateConfig);
}

std::optional<std::string> UpdateVNodeConfig(const AgentHandle& handle, const launcher::VNodeConfig& config) {
  return Update(handle, config, &launcher::Launcher::Stub::UpdateVNodeConfig);
}

}  // namespace orvane::rpc

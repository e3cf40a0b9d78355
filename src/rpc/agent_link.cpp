#include "rpc/agent_link.h"

#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <grpcpp/channel.h>

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "rpc/call_registry.h"
#include "rpc/runtime_env.h"
#include "platform/thread_name.h"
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

// Host names are resolved by the system resolver (getaddrinfo, so /etc/hosts,
// mDNS and every other name service the system has configured), not by the
// runtime's own DNS client, which asks DNS servers only. The runtime reads
// this once, when it initialises; it is set here, before that, whatever the
// environment says, so the program behaves the same everywhere.
void UseSystemResolver() {
  static std::once_flag once;
  std::call_once(once, [] { SetRuntimeEnv("GRPC_DNS_RESOLVER", "native"); });
}

// Before main, so that no runtime object made earlier can have read it first.
[[maybe_unused]] const bool kSystemResolverChosen = (UseSystemResolver(), true);

}  // namespace

struct AgentLink::State {
  mutable std::mutex mu;
  mutable std::condition_variable_any present;
  HandlePtr handle;
  // Replaced handles whose connection attempt may still be under way.
  std::vector<std::pair<HandlePtr, std::chrono::steady_clock::time_point>> retired;
  std::jthread watcher;

  void watch(std::stop_token stop);
};

// The synchronous client makes network progress only while some thread waits
// on the runtime; without a call in flight a new connection would finish its
// handshake only on the runtime's 5 s backup poll. This task does that
// waiting: on the current connection, so that a dialled agent turns READY at
// once and a lost one shows without a call; and on replaced connections
// until their attempt has settled, since a connection whose channel is
// dropped in the middle of its handshake is otherwise left open for good.
void AgentLink::State::watch(std::stop_token stop) {
  using namespace std::chrono;
  while (!stop.stop_requested()) {
    HandlePtr current;
    std::vector<std::pair<HandlePtr, steady_clock::time_point>> settling;
    {
      std::unique_lock lock(mu);
      if (!present.wait(lock, stop, [&] { return handle != nullptr || !retired.empty(); })) return;
      current = handle;
      settling.swap(retired);
    }
    std::vector<std::pair<HandlePtr, steady_clock::time_point>> keep;
    for (auto& entry : settling) {
      auto& channel = *entry.first->connection;
      const auto state = channel.GetState(false);
      // IDLE counts as unsettled too: the system resolver answers on a
      // runtime thread of its own, and until it has, a fresh connection can
      // still report IDLE and start its handshake afterwards.
      const bool settling = state == GRPC_CHANNEL_CONNECTING || state == GRPC_CHANNEL_IDLE;
      if (!settling || steady_clock::now() - entry.second > seconds(10)) continue;
      channel.WaitForStateChange(state, system_clock::now() + milliseconds(10));
      keep.push_back(std::move(entry));
    }
    settling.clear();  // the settled ones are dropped here, outside the lock
    if (!keep.empty()) {
      std::lock_guard lock(mu);
      retired.insert(retired.end(), std::make_move_iterator(keep.begin()), std::make_move_iterator(keep.end()));
    }
    if (current && !current->calls->Closed()) {
      auto& channel = *current->connection;
      channel.WaitForStateChange(channel.GetState(false),
                                 system_clock::now() + milliseconds(keep.empty() ? 100 : 10));
    }
  }
}

AgentLink::AgentLink() : state_(std::make_unique<State>()) {
  UseSystemResolver();
  SilenceRuntimeLogs();
  state_->watcher = std::jthread([state = state_.get()](std::stop_token stop) {
    platform::NameThread("agent-watch");
    state->watch(stop);
  });
}

AgentLink::~AgentLink() {
  state_->watcher.request_stop();
  state_->watcher = std::jthread();  // joins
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
    state_->retired.emplace_back(std::move(state_->handle), std::chrono::steady_clock::now());
    state_->handle.reset();
  }
  if (auto error = CheckTarget(target)) {
    state_->present.notify_all();  // the watcher settles the replaced one
    return error;
  }

  auto handle = std::make_shared<AgentHandle>();
  handle->target = target;
  handle->connection = grpc::CreateChannel(DialTarget(target), grpc::InsecureChannelCredentials());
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

HandlePtr AgentLink::WaitForAgent(std::stop_token stop) const {
  std::unique_lock lock(state_->mu);
  state_->present.wait(lock, stop, [&] { return state_->handle != nullptr; });
  return state_->handle;
}

bool AgentLink::waitForReplace(const HandlePtr& seen, std::chrono::steady_clock::duration period,
                               std::stop_token stop) const {
  std::unique_lock lock(state_->mu);
  return state_->present.wait_for(lock, stop, period, [&] { return state_->handle != seen; });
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
std::optional<std::string> Update(const AgentHandle& handle, const Request& request, Call call,
                                  std::optional<std::chrono::milliseconds> deadline) {
  TrackedContext context(handle.calls);
  if (deadline) context.get()->set_deadline(std::chrono::system_clock::now() + *deadline);
  google::protobuf::Empty reply;
  const grpc::Status status = ((*handle.client).*call)(context.get(), request, &reply);
  if (status.ok()) return std::nullopt;
  return StatusText(status);
}

}  // namespace

std::optional<std::string> UpdateConfig(const AgentHandle& handle, const launcher::OrvaneConfig& config,
                                        std::optional<std::chrono::milliseconds> deadline) {
  return Update(handle, config, &launcher::Launcher::Stub::UpdateConfig, deadline);
}

std::optional<std::string> UpdateVNodeConfig(const AgentHandle& handle, const launcher::VNodeConfig& config,
                                            std::optional<std::chrono::milliseconds> deadline) {
  return Update(handle, config, &launcher::Launcher::Stub::UpdateVNodeConfig, deadline);
}

}  // namespace orvane::rpc

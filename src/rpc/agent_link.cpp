#include "rpc/agent_link.h"

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include "platform/thread_name.h"
#include "rpc/grpc_agent.h"
#include "rpc/runtime_env.h"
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
  Dialer dial;
  mutable std::mutex mu;
  mutable std::condition_variable_any present;
  HandlePtr handle;
  // Written under mu; read without it by the pollers' per-chunk checks.
  std::atomic<std::uint64_t> generation{0};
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
      AgentChannel& connection = *entry.first->channel;
      if (!connection.Settling() || steady_clock::now() - entry.second > seconds(10)) continue;
      connection.AwaitStateChange(milliseconds(10), stop);
      keep.push_back(std::move(entry));
    }
    settling.clear();  // the settled ones are dropped here, outside the lock
    if (!keep.empty()) {
      std::lock_guard lock(mu);
      retired.insert(retired.end(), std::make_move_iterator(keep.begin()),
                     std::make_move_iterator(keep.end()));
    }
    if (current && !current->channel->Closed())
      current->channel->AwaitStateChange(milliseconds(keep.empty() ? 100 : 10), stop);
  }
}

AgentLink::AgentLink(Dialer dial) : state_(std::make_unique<State>()) {
  state_->dial = dial ? std::move(dial) : Dialer(DialGrpc);
  UseSystemResolver();
  SilenceRuntimeLogs();
}

void AgentLink::Start() {
  std::lock_guard lock(state_->mu);
  if (state_->watcher.joinable()) return;
  state_->watcher = std::jthread([state = state_.get()](std::stop_token stop) {
    platform::NameThread("agent-watch");
    state->watch(stop);
  });
}

AgentLink::~AgentLink() {
  state_->watcher.request_stop();
  state_->watcher = std::jthread();  // joins
  std::lock_guard lock(state_->mu);
  if (state_->handle) state_->handle->channel->CloseAll();
}

text::Status AgentLink::Connect(std::string_view address) {
  const std::string target = NormalizeAddress(address);
  std::lock_guard lock(state_->mu);
  const std::uint64_t generation = state_->generation.load() + 1;
  state_->generation.store(generation);
  if (state_->handle) {
    // Ends every call on the old connection (the open log stream above all);
    // copies still held elsewhere can start no new call on it.
    state_->handle->channel->CloseAll();
    state_->retired.emplace_back(std::move(state_->handle), std::chrono::steady_clock::now());
    state_->handle.reset();
  }
  if (text::Status checked = CheckTarget(target); !checked.ok()) {
    state_->present.notify_all();  // the watcher settles the replaced one
    return checked;
  }

  auto handle = std::make_shared<AgentHandle>();
  handle->target = target;
  Dialled dialled = state_->dial(target);
  handle->channel = std::move(dialled.channel);
  handle->stub = std::move(dialled.stub);
  handle->generation = generation;
  state_->handle = std::move(handle);
  state_->present.notify_all();
  return {};
}

HandlePtr AgentLink::CurrentAgent() const {
  std::lock_guard lock(state_->mu);
  return state_->handle;
}

std::uint64_t AgentLink::Generation() const {
  return state_->generation.load();
}

AgentLink::Current AgentLink::Now() const {
  std::lock_guard lock(state_->mu);
  return {state_->handle, state_->generation.load()};
}

HandlePtr AgentLink::WaitForAgent(std::stop_token stop) const {
  std::unique_lock lock(state_->mu);
  state_->present.wait(lock, stop, [&] { return state_->handle != nullptr; });
  return state_->handle;
}

bool AgentLink::WaitForReplace(const HandlePtr& seen, std::chrono::steady_clock::duration period,
                               std::stop_token stop) const {
  std::unique_lock lock(state_->mu);
  return state_->present.wait_for(lock, stop, period, [&] { return state_->handle != seen; });
}

bool IsReady(const HandlePtr& handle) {
  return handle && handle->channel->IsReady();
}

}  // namespace orvane::rpc

#include "rpc/agent_link.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <map>

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include "rpc/grpc_agent.h"
#include "rpc/link_loop.h"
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
  HandlePtr handle;
  // Written under mu; read without it by the pollers' per-chunk checks.
  std::atomic<std::uint64_t> generation{0};
  // The link's thread only.
  std::map<std::uint64_t, std::function<void()>> listeners;
  std::uint64_t nextListener = 0;
  LinkLoop loop;  // last: its thread starts once everything above exists

  // On the link's thread, after a Connect: the replaced connection's calls
  // end (the open log stream above all), then the listeners hear of it. The
  // connection itself is held until its attempt has settled (at most 10 s).
  void replaced(const HandlePtr& old) {
    if (old) {
      old->channel->CloseAll();
      old->channel->WhenSettled(std::chrono::seconds(10), [old] {});  // holds it until then
    }
    auto copy = listeners;  // a listener may remove itself
    for (auto& [id, listener] : copy) {
      if (listeners.count(id) != 0) listener();
    }
  }
};

AgentLink::AgentLink(Dialer dial) : state_(std::make_unique<State>()) {
  state_->dial = dial ? std::move(dial) : Dialer(DialGrpc);
  UseSystemResolver();
  SilenceRuntimeLogs();
}

AgentLink::~AgentLink() {
  state_->loop.Stop([state = state_.get()] {
    std::lock_guard lock(state->mu);
    if (state->handle) state->handle->channel->CloseAll();
  });
}

text::Status AgentLink::Connect(std::string_view address) {
  const std::string target = NormalizeAddress(address);
  HandlePtr old;
  text::Status outcome;
  {
    std::lock_guard lock(state_->mu);
    const std::uint64_t generation = state_->generation.load() + 1;
    state_->generation.store(generation);
    old = std::move(state_->handle);
    state_->handle.reset();
    outcome = CheckTarget(target);
    if (outcome.ok()) {
      auto handle = std::make_shared<AgentHandle>();
      handle->target = target;
      Dialled dialled = state_->dial(target, state_->loop);
      handle->channel = std::move(dialled.channel);
      handle->stub = std::move(dialled.stub);
      handle->generation = generation;
      state_->handle = std::move(handle);
    }
    // Posted under the lock, so that the closes and the listeners' turns
    // come in the order of the Connects. Copies of the old handle held
    // elsewhere can start no call that outlives the close.
    (void)state_->loop.Post([state = state_.get(), old = std::move(old)] { state->replaced(old); });
  }
  return outcome;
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

bool AgentLink::Post(std::function<void()> task) {
  return state_->loop.Post(std::move(task));
}

LinkLoop& AgentLink::Loop() {
  return state_->loop;
}

std::uint64_t AgentLink::OnReplace(std::function<void()> listener) {
  const std::uint64_t id = ++state_->nextListener;
  state_->listeners.emplace(id, std::move(listener));
  return id;
}

void AgentLink::RemoveListener(std::uint64_t id) {
  state_->listeners.erase(id);
}

bool IsReady(const HandlePtr& handle) {
  return handle && handle->channel->IsReady();
}

}  // namespace orvane::rpc

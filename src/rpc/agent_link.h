// The one shared handle to the current agent, replaced whole by Connect.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "launcher/launcher.grpc.pb.h"

namespace orvane::rpc {

class CallRegistry;  // calls in flight on one connection, cancelled when it is replaced

// A connection plus the client stub bound to it. Once installed it is never
// changed, only replaced; readers copy the shared pointer and call through it.
struct AgentHandle {
  std::string target;
  std::shared_ptr<grpc::Channel> connection;
  std::shared_ptr<launcher::Launcher::Stub> client;
  std::shared_ptr<CallRegistry> calls;
};

using HandlePtr = std::shared_ptr<const AgentHandle>;

inline constexpr std::string_view kDefaultHost = "127.0.0.1";
inline constexpr std::string_view kDefaultPort = "10101";

class AgentLink {
 public:
  AgentLink();
  ~AgentLink();
  AgentLink(const AgentLink&) = delete;
  AgentLink& operator=(const AgentLink&) = delete;

  // Dials an agent and installs it in place of the old handle, which is
  // closed first. Returns the error text when the target cannot be used; the
  // handle is then absent.
  std::optional<std::string> Connect(std::string_view address);

  // A copy of the current handle, or null.
  HandlePtr CurrentAgent() const;

  // Blocks until a handle is present (or the stop token fires: null).
  HandlePtr WaitForAgent(std::stop_token stop = {}) const;

  // Waits up to the period, ending early when the current handle is no
  // longer `seen` (a Connect replaced it) or stop is requested. True when
  // the handle changed.
  bool waitForReplace(const HandlePtr& seen, std::chrono::steady_clock::duration period,
                      std::stop_token stop = {}) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True when the handle exists and its connection is READY at this moment;
// asking does not start a connection attempt.
bool IsReady(const HandlePtr& handle);

// The process-wide link of the program.
AgentLink& DefaultLink();

// The two updates of the bridge's commands, through a handle copy, with an
// optional deadline. The error text is "rpc error: code = <Code> desc = <message>".
std::optional<std::string> UpdateConfig(const AgentHandle& handle, const launcher::OrvaneConfig& config,
                                        std::optional<std::chrono::milliseconds> deadline = std::nullopt);
std::optional<std::string> UpdateVNodeConfig(const AgentHandle& handle, const launcher::VNodeConfig& config,
                                            std::optional<std::chrono::milliseconds> deadline = std::nullopt);

}  // namespace orvane::rpc

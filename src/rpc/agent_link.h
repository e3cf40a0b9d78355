// The one shared handle to the current agent, replaced whole by Connect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rpc/agent_stub.h"
#include "text/result.h"

namespace orvane::rpc {

// A connection to one agent and the calls made on it. Once installed it is
// never changed, only replaced; readers copy the shared pointer and call
// through it.
struct AgentHandle {
  std::string target;
  std::shared_ptr<AgentChannel> channel;  // the link's: asked, and closed when replaced
  std::shared_ptr<AgentStub> stub;        // everyone's: the calls
  // The link's generation when this handle was installed (see Generation).
  std::uint64_t generation = 0;
};

using HandlePtr = std::shared_ptr<const AgentHandle>;

inline constexpr std::string_view kDefaultHost = "127.0.0.1";
inline constexpr std::string_view kDefaultPort = "10101";

class LinkLoop;

class AgentLink {
 public:
  // The dialler makes each connection; the program's is the gRPC client.
  // The link's thread (rpc/link_loop.h) starts here.
  explicit AgentLink(Dialer dial = {});
  // Ends every call (the current connection is closed) and the thread.
  ~AgentLink();
  AgentLink(const AgentLink&) = delete;
  AgentLink& operator=(const AgentLink&) = delete;

  // Any thread. Dials an agent and installs it in place of the old handle,
  // whose connection is closed (on the link's thread, before any listener
  // hears of the change). Fails with the error text when the target cannot
  // be used; the handle is then absent.
  text::Status Connect(std::string_view address);

  // A copy of the current handle, or null.
  HandlePtr CurrentAgent() const;

  // How many times Connect has replaced the handle. Whatever was read through
  // a handle of an earlier generation belongs to an agent the user has left;
  // the pollers and the bridge drop it (a failed Connect counts too: it
  // leaves no handle, and nothing read before it belongs to what follows).
  std::uint64_t Generation() const;

  // The current handle (or null) and the generation it belongs to, read
  // together.
  struct Current {
    HandlePtr handle;
    std::uint64_t generation = 0;
  };
  Current Now() const;

  // Any thread: runs the task on the link's thread, where every call on an
  // agent is made and answered. False (the task dropped) once the link is
  // going away.
  bool Post(std::function<void()> task);
  LinkLoop& Loop();

  // The link's thread: the listener runs there after each Connect, once the
  // connection it replaced is closed, until it is removed.
  std::uint64_t OnReplace(std::function<void()> listener);
  void RemoveListener(std::uint64_t id);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True when the handle exists and its connection is READY at this moment;
// asking does not start a connection attempt.
bool IsReady(const HandlePtr& handle);

}  // namespace orvane::rpc

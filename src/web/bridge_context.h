// What every connection of the bridge shares: the hub, the agent link, the
// timing values, and the count of command tasks still running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "web/commands.h"
#include "web/hub.h"

namespace orvane::web {

struct ClientSettings {
  std::chrono::milliseconds readTimeout{60000};   // renewed only by pongs
  std::chrono::milliseconds pingInterval{54000};  // nine tenths of the read timeout
  std::chrono::milliseconds writeTimeout{10000};  // per frame written
  std::size_t sendCapacity = 256;
  // Inbound messages beyond this end the connection (close 1009), so that a
  // peer cannot make the panel hold unbounded memory.
  std::size_t maxMessageBytes = 16 * 1024 * 1024;
  // Commands of one client running at once; beyond it the client's reading
  // pauses until one finishes, so a flood cannot exhaust threads.
  std::size_t maxCommandsInFlight = 32;
};

// Counts command tasks so that a server can wait for them before it goes.
class CommandTracker {
 public:
  void started() {
    std::lock_guard lock(mu_);
    ++running_;
  }
  void finished() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }
  void waitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

struct BridgeContext {
  std::shared_ptr<Hub> hub;
  std::shared_ptr<AgentPort> agent;
  ClientSettings settings;
  std::shared_ptr<CommandTracker> commands = std::make_shared<CommandTracker>();
};

}  // namespace orvane::web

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
  // The same queue bounded in bytes (envelopes offered, not yet written). A
  // log chunk is at most 4 MiB (the agent link's receive limit), so this
  // holds a few of the largest and hundreds of ordinary ones, and no client
  // can make the panel hold more than this for it. An envelope larger than
  // the bound still goes to a client whose queue is empty.
  std::size_t sendCapacityBytes = 16 * 1024 * 1024;
  // Inbound messages beyond this end the connection (close 1009), so that a
  // peer cannot make the panel hold unbounded memory.
  std::size_t maxMessageBytes = 16 * 1024 * 1024;
  // Commands of one client running at once; one beyond it is answered at
  // once as refused, and the connection goes on reading (pongs, close).
  std::size_t maxCommandsInFlight = 32;
};

// Counts command tasks, bounds them across all clients (reconnecting front
// ends must not pile up tasks stuck behind an agent), and lets a server wait
// for them before it goes.
class CommandTracker {
 public:
  explicit CommandTracker(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  // False when the limit is reached: the command is not started.
  bool TryStart() {
    std::lock_guard lock(mu_);
    if (running_ >= limit_) return false;
    ++running_;
    return true;
  }
  std::size_t Running() {
    std::lock_guard lock(mu_);
    return running_;
  }
  void Finished() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }
  void WaitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

  // Two clients' worth of the per-client limit.
  static constexpr std::size_t kDefaultLimit = 64;

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t limit_;
  std::size_t running_ = 0;
};

struct BridgeContext {
  std::shared_ptr<Hub> hub;
  std::shared_ptr<AgentPort> agent;
  ClientSettings settings;
  std::shared_ptr<CommandTracker> commands = std::make_shared<CommandTracker>();
};

}  // namespace orvane::web

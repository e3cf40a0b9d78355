// What every connection of the bridge shares: the hub, the agent link, the
// timing values, and the commands on their way.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "web/command_queue.h"
#include "web/commands.h"
#include "web/hub.h"
#include "web/switch_order.h"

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

// Plain routes beside /ws: path to a handler that gives status and body.
using ExtraRoutes = std::map<std::string, std::function<std::pair<int, std::string>()>>;

struct BridgeContext {
  std::shared_ptr<Hub> hub;
  std::shared_ptr<AgentPort> agent;
  // The way of the fan-in's envelopes to the hub; built over hub and agent.
  std::shared_ptr<SwitchOrder> switches;
  ClientSettings settings;
  std::shared_ptr<CommandQueue> commands = std::make_shared<CommandQueue>();
};

}  // namespace orvane::web

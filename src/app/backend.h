// The back end as one object: it builds, in this order, the log's output,
// the hand-off queues, the agent link (its thread, and the first agent
// dialled), the peer table and the bridge, which listens on the building
// thread; then it starts the bridge's network thread, the agent pollers (on
// the link's thread) and LAN discovery.
// Everything is handed down by reference from here; nothing of it is
// process-wide.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/build_info.h"
#include "discovery/peer_table.h"
#include "records/queues.h"
#include "rpc/agent_link.h"
#include "rpc/pollers.h"
#include "text/result.h"
#include "web/server.h"

namespace orvane::app {

struct BackendOptions {
  std::string version{kBuildVersion};
  std::string buildDate{kBuildDate};
  int logFd = 2;             // the log's output (standard error)
  std::string agentAddress;  // the first agent; empty: the local one
  rpc::Dialer dial;          // how the link dials; empty: the gRPC client
  // The bridge's address, port, token, limits and request log. Its queues,
  // agent port and peer-table copy are the Backend's own.
  web::ServerOptions bridge;
  bool discovery = true;  // announce on the LAN and list who is heard
  // Called on the bridge's thread when it stops serving by itself (never
  // when the Backend is destroyed); the program ends with a fatal line.
  std::function<void(const text::Status&)> bridgeEnded;
};

class Backend {
 public:
  // Builds and starts the back end; fails (before any task starts) when the
  // bridge cannot listen, with the listening error's text.
  static text::Result<std::unique_ptr<Backend>> Start(BackendOptions options);

  // Stops discovery, the pollers and the bridge, then the agent link, and
  // joins their threads. The program never gets here: it ends with the
  // window.
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  records::HandOffQueues& Queues() { return queues_; }
  rpc::AgentLink& Link() { return link_; }
  discovery::PeerTable& Peers() { return peers_; }
  web::Server& Bridge() { return bridge_; }
  unsigned short BridgePort() const { return bridge_.Port(); }

 private:
  explicit Backend(BackendOptions options);
  static web::ServerOptions BridgeOptions(BackendOptions& options, Backend& self);
  void StartBridge();
  void StartPollers();
  void StartDiscovery();

  BackendOptions options_;
  // Shared state, in the order it is built.
  records::HandOffQueues queues_;
  rpc::AgentLink link_;
  discovery::PeerTable peers_;
  web::Server bridge_;
  // The long-lived tasks, in the order they start.
  std::atomic<bool> stopping_{false};
  std::jthread bridgeTask_;
  std::optional<rpc::Pollers> pollers_;
  std::jthread announcer_;
};

}  // namespace orvane::app

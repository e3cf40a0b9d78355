// The bridge server: HTTP on the loopback interface whose one endpoint, /ws,
// turns each request into a WebSocket client of the hub. It puts together
// the listener (web/listener.h), the HTTP sessions (web/http_session.h), the
// hub and the fan-in, all on one network thread: the one that calls Run.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "records/queues.h"
#include "web/bridge_context.h"
#include "web/fan_in.h"
#include "text/result.h"

namespace orvane::web {

inline constexpr unsigned short kBridgePort = 20730;

struct ServerOptions {
  std::string address = "127.0.0.1";
  unsigned short port = kBridgePort;  // 0: any free port (tests)
  // Both required: what the fan-in drains, and what commands act on (the
  // agent link in the program, app::Backend's; a scripted port in tests).
  records::HandOffQueues* queues = nullptr;
  std::shared_ptr<AgentPort> agent;
  // fanIn.discovered is the peer table's copy; none: no peers are listed.
  FanInOptions fanIn;
  ClientSettings client;
  int requestLogFd = 1;  // the request log goes to standard output
  // The per-start secret a handshake must present (web/bridge_token.h).
  // Empty: a random one that nobody is told, so every handshake is refused.
  std::string token;
  // What a local process can hold: every connection must finish its request
  // (head and body) within the time limit; at most maxPendingConnections wait
  // for one at a time (a new connection pushes out the oldest); at most
  // maxClients WebSocket clients (more are refused with 503). The window
  // needs one client; the figures leave room for tools and tests and keep
  // the bridge far below the open-file limit.
  std::chrono::milliseconds requestTimeLimit{10000};
  std::size_t maxPendingConnections = 64;
  std::size_t maxClients = 128;
  // Plain routes beside /ws (status and body); tests use them to reach the
  // recovery step.
  ExtraRoutes extraRoutes;
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on the calling thread; fails with the error text (also
  // when the options lack the queues or the agent port).
  text::Status Listen();
  unsigned short Port() const;

  // Starts the hub's fan-in and serves on the calling thread until Stop
  // (success), or until accepting fails (that failure).
  text::Status Run();

  // Any thread: ends Run soon. Broadcasts fail from then on.
  void Stop();

  // Any thread, while Run runs: the hub's client count (asked on the hub's
  // thread).
  std::size_t ClientCount();

  // Any thread: commands admitted and not yet over.
  std::size_t CommandsRunning();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::web

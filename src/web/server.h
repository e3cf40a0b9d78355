// The bridge server: HTTP on the loopback interface whose one endpoint, /ws,
// turns each request into a WebSocket client of the hub.
#pragma once

#include <chrono>
#include <functional>
#include <map>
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
  unsigned short port = kBridgePort;         // 0: any free port (tests)
  records::HandOffQueues* queues = nullptr;  // null: the program's queues
  std::shared_ptr<AgentPort> agent;          // null: the program's agent link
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
  std::map<std::string, std::function<std::pair<int, std::string>()>> extraRoutes;
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; fails with the error text.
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

  // Any thread: command tasks running now.
  std::size_t CommandsRunning();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program's bridge: listens on 127.0.0.1:20730 and serves for the life of
// the process; returns only when listening or serving fails, with that
// failure. Only handshakes that present the token are accepted.
text::Status Serve(std::string token);

// Raises the soft limit on open files to the hard limit.
void RaiseOpenFileLimit();

}  // namespace orvane::web

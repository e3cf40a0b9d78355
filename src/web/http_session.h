// One plain HTTP connection of the bridge: it reads a request, runs it
// through recovery, request log and no-cache, checks the Host, then routes
// it: /ws becomes a WebSocket client of the hub (web/client.h), the extra
// routes answer themselves, anything else gets 404. Keep-alive until the
// peer leaves or the connection becomes a WebSocket. Network thread only.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "log/line_writer.h"
#include "web/bridge_context.h"

namespace orvane::web {

class HttpSession;

// Connections that have not finished a request yet (or wait for the next one
// on a kept-alive connection), oldest first. At most `limit` of them: a new
// one pushes out the oldest, so idle or trickling connections never keep a
// real client out.
struct PendingSet {
  std::list<std::weak_ptr<HttpSession>> sessions;
  std::size_t limit = 64;
};

// What every HTTP session of one bridge shares; set before the first
// connection is accepted and never changed afterwards (the pending set is
// the network thread's).
struct SessionShared {
  std::shared_ptr<const BridgeContext> context;
  ExtraRoutes extraRoutes;
  std::shared_ptr<log::LineWriter> requestLog;
  std::string token;
  unsigned short port = 0;  // the listening port, which every request's Host must name
  std::chrono::milliseconds requestTimeLimit{10000};
  std::size_t maxClients = 128;
  std::shared_ptr<PendingSet> pending = std::make_shared<PendingSet>();
};

// Starts a session on an accepted connection; it owns itself from then on.
void StartHttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<const SessionShared> shared);

}  // namespace orvane::web

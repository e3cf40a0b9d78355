// One WebSocket connection of the bridge: the handshake, the read loop
// (commands in, pongs renew the deadline), the pings, and its place in the
// hub. Its envelopes go out through the writer of web/ws_stream.h.
//
// Everything here runs on the bridge's one network thread; the hub offers
// envelopes from the same thread, so the send queue needs no lock.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "text/result.h"
#include "web/bridge_context.h"

namespace orvane::web {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Turns an answer into a handshake refusal as the server writes it: the
// status text as the body, the no-cache headers and Sec-Websocket-Version.
// A refusal for a version other than 13 is a 400 like the server's own.
void MakeRefusalAnswer(HttpResponse& res);

// A handshake the WebSocket layer refused, for the request log: the status
// and body size of the answer it wrote, and the error text.
struct UpgradeRefusal {
  int status = 0;
  std::size_t bodyBytes = 0;
  std::string error;
};

// How a handshake ended: accepted (the 101 is no answer of the server's own),
// or refused.
using HandshakeOutcome = text::Result<void, UpgradeRefusal>;

// Takes over an HTTP connection whose request passed the handshake checks,
// answers 101 and, once accepted, registers with the hub and starts reading
// and pinging. done receives the handshake's outcome.
void StartClient(boost::beast::tcp_stream&& stream, HttpRequest request,
                 std::shared_ptr<const BridgeContext> context, std::function<void(HandshakeOutcome)> done);

}  // namespace orvane::web

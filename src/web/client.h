// One WebSocket connection of the bridge: its read loop (commands in, pongs
// renew the deadline) and its write loop (envelopes and pings out).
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

#include "web/bridge_context.h"

namespace orvane::web {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Takes over an HTTP connection whose request passed the handshake checks,
// answers 101 and, once accepted, registers with the hub and starts both
// loops. done receives the handshake's outcome (for the request log); its
// text is empty on success.
void StartClient(boost::beast::tcp_stream&& stream, HttpRequest request,
                 std::shared_ptr<const BridgeContext> context, std::function<void(std::string error)> done);

}  // namespace orvane::web

// The parts of the bridge's HTTP pipeline that are plain text rules: the
// request log line, the no-cache headers and the WebSocket handshake checks.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/result.h"

namespace orvane::web {

// A duration as a short text: "523.1µs", "1.52ms", "2.5s", "1m30s", "0s".
std::string ShortDuration(std::chrono::nanoseconds d);

struct RequestRecord {
  std::chrono::system_clock::time_point when;
  std::string method;
  std::string host;    // the Host header
  std::string target;  // the request URI
  std::string protocol = "HTTP/1.1";
  std::string remote;  // ip:port
  int status = 0;      // 0 when nothing was written (an accepted upgrade)
  std::size_t bodyBytes = 0;
  std::chrono::nanoseconds took{};
};

// `2024/12/02 17:21:35 "GET http://127.0.0.1:20730/ws HTTP/1.1" from
// 127.0.0.1:52344 - 000 0B in 1.52ms` and a line feed; local time. Method,
// Host and target are escaped inside the quotes as log::AppendEscaped does.
std::string RequestLogLine(const RequestRecord& record);

// Request headers that are removed before routing.
inline constexpr std::array<std::string_view, 6> kConditionalRequestHeaders = {
    "ETag", "If-Modified-Since", "If-Match", "If-None-Match", "If-Range", "If-Unmodified-Since"};

// Headers set on every answer the server writes itself.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kNoCacheHeaders = {{
    {"Expires", "Thu, 01 Jan 1970 00:00:00 GMT"},
    {"Cache-Control", "no-cache, no-store, no-transform, must-revalidate, private, max-age=0"},
    {"Pragma", "no-cache"},
    {"X-Accel-Expires", "0"},
}};

std::string_view StatusText(int status);

inline constexpr std::string_view kNotFoundBody = "404 page not found\n";

// The largest request body read (the bridge has no use for bodies at all).
inline constexpr std::size_t kMaxRequestBody = 1024 * 1024;

// The handshake-relevant parts of a request. Header values that occur more
// than once are joined with commas.
struct HandshakeRequest {
  bool http11 = true;   // HTTP/1.1 (a WebSocket handshake needs it)
  bool hasHost = true;  // a Host header is present
  std::string_view method;
  std::string_view connection;
  std::string_view upgrade;
  std::string_view version;
  std::string_view key;
  std::optional<std::string_view> origin;  // empty when the header is absent
};

struct HandshakeRefusal {
  int status;
  std::string error;
};

// The checks, in this order: Connection has "upgrade" (400), Upgrade has
// "websocket" (400), method GET (405), HTTP/1.1 (400), Host (400), version
// exactly 13 (400), origin (403), key (400). Success when the handshake may
// go ahead; the WebSocket layer then has nothing left to refuse.
text::Result<void, HandshakeRefusal> CheckHandshake(const HandshakeRequest& request);

// The Host check that comes before anything else, for every request: the
// bridge answers only requests addressed to it by its loop-back name,
// "127.0.0.1:<port>" or "localhost:<port>" (the name without regard to
// case). A web page that has a name of its own resolve to 127.0.0.1 (DNS
// rebinding) sends its own name and is refused. No Host, or two: 400;
// another one: 421.
text::Result<void, HandshakeRefusal> CheckHost(std::size_t hostHeaders, std::string_view host,
                                               unsigned short port);

// True when the comma-separated list holds the token (case-insensitive).
bool HasToken(std::string_view list, std::string_view token);

}  // namespace orvane::web

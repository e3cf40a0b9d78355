/*
 * Turns request data into text and verdicts for the HTTP session: it formats the log line, names
 * status codes, and decides whether a Host header and a WebSocket handshake are acceptable. The
 * functions keep no state between calls; they work from their arguments and return strings or a
 * result. A refusal carries both the HTTP status to answer with and the text to log. The session
 * checks the Host before it routes, so the handshake check runs only on requests that already
 * passed it.
 */
#include "web/http_pipeline.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "log/logger.h"
#include "platform/local_time.h"
#include "platform/page_origin.h"
#include "text/ascii.h"

namespace orvane::web {

namespace {

// Appends v / 10^prec with the fraction's trailing zeros (and a bare point)
// left out; returns v / 10^prec.
std::uint64_t appendFraction(std::string& out, std::uint64_t v, int prec) {
  // Digits come off the low end of v, so each is inserted at the front. With v = 1520000 and prec
  // = 6, four zeros are skipped, then 2 and 5 give ".52", and 1 is left to return.
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Once a nonzero digit has been seen, later zeros are kept: they lie inside the fraction, as
    // in "1.05".
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out += "." + digits;
  return v;
}

}  // namespace

std::string ShortDuration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  bool negative = ns < 0;
  // Negating the smallest int64 directly would overflow. Adding 1 first keeps the negation in
  // range, and the 1 is restored in unsigned arithmetic.
  std::uint64_t u = negative ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  std::string out = negative ? "-" : "";
  if (u == 0) return "0s";
  // Below one second a single unit is chosen by size, and prec is the number of decimal digits
  // between nanoseconds and that unit.
  if (u < 1000000000ULL) {
    std::string fraction;
    std::string_view unit;
    int prec;
    if (u < 1000) {
      return out + std::to_string(u) + "ns";
    } else if (u < 1000000) {
      unit = "µs";
      prec = 3;
    } else {
      unit = "ms";
      prec = 6;
    }
    std::string tail;
    std::uint64_t whole = appendFraction(tail, u, prec);
    return out + std::to_string(whole) + tail + std::string(unit);
  }
  std::string seconds;
  // The fraction of a second is split off first, so hours, minutes and seconds come from whole
  // seconds: 90 gives h = 0, m = 1, s = 30, hence "1m30s".
  std::uint64_t whole = appendFraction(seconds, u, 9);
  std::uint64_t s = whole % 60, m = (whole / 60) % 60, h = whole / 3600;
  if (h > 0) out += std::to_string(h) + "h";
  // Minutes are also written when they are zero but hours are present, so 3600 seconds reads
  // "1h0m0s".
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s) + seconds + "s";
  return out;
}

std::string RequestLogLine(const RequestRecord& r) {
  std::time_t t = std::chrono::system_clock::to_time_t(r.when);
  platform::LocalTime local = platform::ToLocalTime(t);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", local.year, local.month, local.day,
                local.hour, local.minute, local.second);
  char status[16];
  // Padding to three digits makes status 0, an accepted upgrade, appear as "000".
  std::snprintf(status, sizeof status, "%03d", r.status);
  std::string line = stamp;
  // Method, Host and target are the peer's bytes: escaped as the main log
  // escapes a quoted value, so no control, quote or line break of theirs
  // reaches the output or ends the quoted request early.
  line += " \"";
  log::AppendEscaped(line, r.method);
  line += " http://";
  log::AppendEscaped(line, r.host);
  log::AppendEscaped(line, r.target);
  line += " " + r.protocol + "\" from " + r.remote + " - ";
  line += status;
  // Appended piece by piece: GCC 12 misreads "text" + std::string&& as an
  // overlapping copy (-Wrestrict) in the 32-bit MinGW build.
  line += ' ';
  line += std::to_string(r.bodyBytes);
  line += "B in ";
  line += ShortDuration(r.took);
  line += '\n';
  return line;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 421: return "Misdirected Request";
    case 503: return "Service Unavailable";
    case 500: return "Internal Server Error";
    // A status outside this list yields an empty text, so a new refusal status needs its own case
    // here.
    default: return "";
  }
}

namespace {

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// A key is the base64 text of 16 bytes: 22 characters and "==".
bool isValidKey(std::string_view key) {
  key = text::TrimBlanks(key);
  // The length test comes first, so substr(22) and the loop's indexes stay within the key.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (std::size_t i = 0; i < 22; ++i) {
    if (!isBase64Char(key[i])) return false;
  }
  return true;
}

}  // namespace

bool HasToken(std::string_view list, std::string_view token) {
  while (true) {
    std::size_t comma = list.find(',');
    // Without a comma, substr(0, npos) takes the whole remainder, so the last element is compared
    // before the loop ends. Elements must match entirely: "keep-alive, Upgrade" holds "upgrade",
    // but "upgrades" does not.
    if (text::EqualsIgnoringCase(text::TrimBlanks(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

text::Result<void, HandshakeRefusal> CheckHost(std::size_t hostHeaders, std::string_view host,
                                               unsigned short port) {
  constexpr std::string_view kPrefix = "request refused: ";
  if (hostHeaders == 0)
    return text::Fail(HandshakeRefusal{400, std::string(kPrefix) + "'Host' header missing"});
  if (hostHeaders > 1)
    return text::Fail(HandshakeRefusal{400, std::string(kPrefix) + "more than one 'Host' header"});
  std::string suffix(1, ':');  // not ":" + std::string&& (see RequestLogLine)
  suffix += std::to_string(port);
  const std::string_view value = text::TrimBlanks(host);
  // The strict comparison requires a nonempty name before the port and keeps the subtraction from
  // wrapping. For port 20730, "localhost:20730" leaves "localhost", while a Host without the port
  // falls through to 421.
  if (value.size() > suffix.size() && value.substr(value.size() - suffix.size()) == suffix) {
    const std::string_view name = value.substr(0, value.size() - suffix.size());
    if (name == "127.0.0.1" || text::EqualsIgnoringCase(name, "localhost")) return {};
  }
  return text::Fail(HandshakeRefusal{421, std::string(kPrefix) + "Host \"" + std::string(host) +
                                              "\" is not the bridge's address 127.0.0.1" + suffix});
}

text::Result<void, HandshakeRefusal> CheckHandshake(const HandshakeRequest& r) {
  constexpr std::string_view kPrefix = "websocket handshake refused: ";
  auto refuse = [&](int status, std::string_view why) {
    return text::Fail(HandshakeRefusal{status, std::string(kPrefix) + std::string(why)});
  };
  // The first failed check decides the status, so reordering these changes what a client with
  // several faults is told.
  if (!HasToken(r.connection, "upgrade"))
    return refuse(400, "'upgrade' token not found in 'Connection' header");
  if (!HasToken(r.upgrade, "websocket"))
    return refuse(400, "'websocket' token not found in 'Upgrade' header");
  if (r.method != "GET") return refuse(405, "request method is not GET");
  if (!r.http11) return refuse(400, "HTTP/1.1 required");
  if (!r.hasHost) return refuse(400, "'Host' header missing");
  if (text::TrimBlanks(r.version) != "13")
    return refuse(400, "version 13 not found in 'Sec-Websocket-Version' header");
  // A request without an Origin header skips this check; one that is present must be accepted by
  // the platform's rule.
  if (r.origin && !platform::IsAcceptedOrigin(*r.origin)) {
    return refuse(403, "origin not allowed: " + std::string(*r.origin));
  }
  if (!isValidKey(r.key)) return refuse(400, "'Sec-WebSocket-Key' header is not the base64 text of 16 bytes");
  return {};
}

}  // namespace orvane::web

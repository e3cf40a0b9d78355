// One discovery run: for a bounded time, announce a payload by UDP multicast
// on every suitable interface once per interval, and hand every datagram
// heard on the group and port to a callback.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/interfaces.h"
#include "discovery/sender_table.h"
#include "text/result.h"

namespace orvane::discovery {

inline const boost::asio::ip::address_v4 kGroup{{239, 255, 255, 250}};
inline constexpr unsigned short kPort = 9999;
// More than the largest UDP payload over IPv4 (65507), so nothing is cut short.
inline constexpr std::size_t kReceiveBufferSize = 66507;

struct RunSettings {
  boost::asio::ip::address_v4 group = kGroup;
  unsigned short port = kPort;
  std::string payload;
  std::chrono::steady_clock::duration interval = std::chrono::seconds(1);
  std::chrono::steady_clock::duration timeLimit = std::chrono::seconds(10);
  int ttl = 2;
  // Called on the run's thread (the caller's), once per datagram.
  std::function<void(std::string_view sender, std::string_view payload)> notify;
  // Called on the announcing thread after each round of announcing.
  std::function<void()> tick;
  // Where the interfaces come from; tests may substitute a fixed list.
  std::function<InterfaceList()> listInterfaces = ListInterfaces;
  // Bounds on the run's table of senders (count, payload bytes).
  SenderLimits senderLimits;
};

// What a run that went through saw and did.
struct RunReport {
  std::vector<Sender> senders;          // one per sender listed, no particular order
  std::vector<std::string> interfaces;  // names of the interfaces announced on
  int announcements = 0;                // rounds of announcing
};

// The report, or why the run could not start.
using RunResult = text::Result<RunReport>;

// Blocks for the run's duration (about timeLimit), or less when stop is
// requested; it announces and listens on the calling thread alone. When it
// returns, its socket is closed.
RunResult RunDiscovery(const RunSettings& settings, const std::stop_token& stop = {});

}  // namespace orvane::discovery

// The host's network interfaces as the discovery run needs them, and the
// choice of those it announces on.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <string>
#include <vector>

#include "text/result.h"

namespace orvane::discovery {

struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  bool multicast = false;
  // IPv4 addresses, IPv4-mapped IPv6 ones included, in the system's order.
  std::vector<boost::asio::ip::address_v4> ipv4;
};

// The interfaces in the order the system reports them, or why they could not
// be listed.
using InterfaceList = text::Result<std::vector<NetInterface>>;

// Enumerates the host's interfaces (platform file: getifaddrs here).
InterfaceList ListInterfaces();

// Those that are up, loop-back or multicast-capable, and have an IPv4
// address; each once, in the given order.
std::vector<NetInterface> SelectInterfaces(const std::vector<NetInterface>& all);

}  // namespace orvane::discovery

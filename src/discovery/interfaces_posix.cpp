// Interface enumeration through getifaddrs, which reports one entry per
// address; entries are grouped by interface in order of first mention. A
// labelled secondary address ("eth0:1") is reported under its label, which
// names no interface of its own: it belongs to the interface before the
// colon (interface names cannot contain one).
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "discovery/interfaces.h"

namespace orvane::discovery {

InterfaceList ListInterfaces() {
  std::vector<NetInterface> result;
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return text::Fail(std::string("getifaddrs: ") + std::strerror(errno));
  for (ifaddrs* a = head; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    std::string_view name(a->ifa_name);
    name = name.substr(0, name.find(':'));
    auto it =
        std::find_if(result.begin(), result.end(), [&](const NetInterface& i) { return i.name == name; });
    if (it == result.end()) {
      NetInterface fresh;
      fresh.name = name;
      it = result.insert(result.end(), std::move(fresh));
    }
    it->up = it->up || (a->ifa_flags & IFF_UP) != 0;
    it->loopback = it->loopback || (a->ifa_flags & IFF_LOOPBACK) != 0;
    it->multicast = it->multicast || (a->ifa_flags & IFF_MULTICAST) != 0;
    if (a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      it->ipv4.emplace_back(ntohl(sin->sin_addr.s_addr));
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) {
        std::array<unsigned char, 4> bytes;
        std::memcpy(bytes.data(), sin6->sin6_addr.s6_addr + 12, 4);
        it->ipv4.emplace_back(bytes);
      }
    }
  }
  freeifaddrs(head);
  return result;
}

}  // namespace orvane::discovery

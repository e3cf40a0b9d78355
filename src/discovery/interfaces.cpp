/*
 * Picks the interfaces to announce on; requiring an address lets the run take ipv4.front() without
 * checking.
 */
#include "discovery/interfaces.h"

namespace orvane::discovery {

std::vector<NetInterface> SelectInterfaces(const std::vector<NetInterface>& all) {
  std::vector<NetInterface> chosen;
  for (const auto& i : all) {
    if (i.up && (i.loopback || i.multicast) && !i.ipv4.empty()) chosen.push_back(i);
  }
  return chosen;
}

}  // namespace orvane::discovery

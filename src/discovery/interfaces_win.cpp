// Interface enumeration through GetAdaptersAddresses, one entry per adapter
// in the system's order.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <array>
#include <cstring>
#include <vector>

#include "discovery/interfaces.h"
#include "text/wide_win.h"

namespace orvane::discovery {

InterfaceList ListInterfaces() {
  std::vector<NetInterface> result;
  // Only unicast addresses are read below, so the other address lists are not asked for.
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // When the buffer is too small the call writes the size it needs into size, and the next pass
  // grows to that. Adapters can appear between two calls, so one retry may not be enough; after
  // four tries the error is reported below.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // A host with no addresses to report gives an empty list, not a failure.
  if (rc == ERROR_NO_DATA) return result;
  if (rc != NO_ERROR) {
    return text::Fail("GetAdaptersAddresses: " + text::SystemErrorText(rc));
  }
  // The entries and the strings they point to live inside buffer, which must stay alive and
  // unresized during the walk.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
    NetInterface i;
    i.name = a->FriendlyName != nullptr && a->FriendlyName[0] != L'\0' ? text::Narrow(a->FriendlyName)
                                                                       : std::string(a->AdapterName);
    i.up = a->OperStatus == IfOperStatusUp;
    i.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    i.multicast = (a->Flags & IP_ADAPTER_NO_MULTICAST) == 0;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr) continue;
      if (sa->sa_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
        i.ipv4.emplace_back(ntohl(sin->sin_addr.s_addr));
      } else if (sa->sa_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) {
          std::array<unsigned char, 4> bytes;
          // A mapped address carries its IPv4 part in bytes 12 to 15, already in the network order
          // that the byte-array constructor expects, so ntohl is not applied here.
          std::memcpy(bytes.data(), sin6->sin6_addr.s6_addr + 12, 4);
          i.ipv4.emplace_back(bytes);
        }
      }
    }
    result.push_back(std::move(i));
  }
  return result;
}

}  // namespace orvane::discovery

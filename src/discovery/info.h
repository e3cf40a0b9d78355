// One program heard on the network, as carried in a discovery datagram and
// shown to the front end.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvane::discovery {

// A wall-clock instant with the zone offset it was expressed in; the zero
// value is 0001-01-01T00:00:00Z.
struct ZonedTime {
  // Nanoseconds since 0001-01-01T00:00:00 UTC (so the zero time is 0).
  long long nanosSinceYear1 = 0;
  int offsetSeconds = 0;
  bool operator==(const ZonedTime&) const = default;
};

struct Info {
  std::string Role;
  std::string FriendlyName;
  std::string Serial;
  std::string Version;
  std::string BuildDate;
  std::string Runtime;
  std::string Address;
  std::string Platform;
  std::string Arch;
  std::string MAC;
  ZonedTime StartedOn;
  std::chrono::steady_clock::time_point LastSeen{};  // never in JSON
};

// Compact JSON, keys in declaration order; friendly_name, address and mac
// left out when empty.
void AppendInfoJson(std::string& out, const Info& info);
std::string InfoJson(const Info& info);

// Decodes into info (which the caller made fresh). Fields decoded before a
// failure stay; returns false on any failure.
bool DecodeInfo(std::string_view payload, Info& info);

}  // namespace orvane::discovery

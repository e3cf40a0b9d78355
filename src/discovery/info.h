// One program heard on the network, as carried in a discovery datagram and
// shown to the front end.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::discovery {

// A wall-clock instant with the zone offset it was expressed in; the zero
// value is 0001-01-01T00:00:00Z. Seconds and nanoseconds are kept apart
// because nanoseconds since year 1 do not fit in 64 bits.
struct ZonedTime {
  long long secondsSinceYear1 = 0;  // UTC seconds since 0001-01-01T00:00:00Z
  int nanos = 0;                    // 0..999999999
  int offsetSeconds = 0;            // zone offset east of UTC; 0 is written "Z"
  bool operator==(const ZonedTime&) const = default;

  static ZonedTime FromSystem(std::chrono::system_clock::time_point t, int offsetSeconds);
  bool IsZero() const { return secondsSinceYear1 == 0 && nanos == 0; }
};

// RFC 3339: the fraction only when not zero (trailing zeros dropped), "Z" for
// a zero offset, otherwise +hh:mm / -hh:mm.
std::string FormatRfc3339(const ZonedTime& t);
// Reads YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm), keeping the offset.
bool ParseRfc3339(std::string_view s, ZonedTime& out);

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
// failure stay; returns false on any failure. A payload that is not a JSON
// object leaves info untouched; a key holding the wrong type leaves its
// field empty and the other keys are still read. Bytes that are not UTF-8
// (a name in a legacy encoding) are each read as U+FFFD, so such a payload
// still decodes whole.
bool DecodeInfo(std::string_view payload, Info& info);

// Longest texts the peer table keeps from a datagram, in bytes; longer ones
// are cut at a character boundary. Real records are far shorter (a UUID is
// 36 bytes, a start time at most 35); the caps keep what one datagram can
// make the table and every "discovery" payload hold small.
inline constexpr std::size_t kMaxRoleBytes = 64;
inline constexpr std::size_t kMaxFieldBytes = 128;

// What the peer table records for one datagram: the payload decoded as far
// as it goes, its texts cut to the caps above, the address always the
// sender's.
Info RecordFromDatagram(std::string_view senderAddress, std::string_view payload);

// s cut to at most max bytes without splitting a UTF-8 sequence; a cut
// string holds no more memory than its new length needs.
void TruncateUtf8(std::string& s, std::size_t max);

}  // namespace orvane::discovery

// The local civil time of an instant and the zone offset in force at it: the
// clock of the log's time stamps, the bridge's request log and the start
// time that discovery announces. Each platform has its own file.
#pragma once

#include <chrono>
#include <ctime>

namespace orvane::platform {

struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1-12
  int hour = 0, minute = 0, second = 0;
  int offsetSeconds = 0;  // local minus UTC
};

LocalTime ToLocalTime(std::time_t t);

// A wall-clock reading with the local zone offset that applies to it.
struct Stamp {
  std::chrono::system_clock::time_point time;
  int offsetSeconds = 0;
};

// Local time now, with the zone offset in force at that instant.
inline Stamp LocalNow() {
  auto now = std::chrono::system_clock::now();
  return Stamp{now, ToLocalTime(std::chrono::system_clock::to_time_t(now)).offsetSeconds};
}

}  // namespace orvane::platform

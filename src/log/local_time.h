// The local civil time of an instant and the zone offset in force at it.
// Each platform has its own file.
#pragma once

#include <ctime>

namespace orvane::log {

struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1-12
  int hour = 0, minute = 0, second = 0;
  int offsetSeconds = 0;  // local minus UTC
};

LocalTime ToLocalTime(std::time_t t);

}  // namespace orvane::log

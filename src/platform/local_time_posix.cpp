/*
 * Converts an instant through the C library's time-zone rules, shifting its zero-based month and
 * its years since 1900 to civil values.
 */
#include <time.h>

#include "platform/local_time.h"

namespace orvane::platform {

LocalTime ToLocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec,
                   static_cast<int>(tm.tm_gmtoff)};
}

}  // namespace orvane::platform

// Local time through the system's time-zone rules for the instant itself
// (daylight saving included); the offset is local minus UTC of that instant.
#include <windows.h>

#include "platform/local_time.h"

namespace orvane::platform {

namespace {

constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;  // 1970-01-01 in 100 ns units

long long fileTimeSeconds(const SYSTEMTIME& st) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  ULARGE_INTEGER v{};
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  return static_cast<long long>(v.QuadPart / 10000000ULL);
}

}  // namespace

LocalTime ToLocalTime(std::time_t t) {
  ULARGE_INTEGER v{};
  v.QuadPart = static_cast<unsigned long long>(static_cast<long long>(t) * 10000000LL + kUnixEpochAsFileTime);
  FILETIME ft{v.LowPart, v.HighPart};
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&ft, &utc)) return LocalTime{};
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  int offset = static_cast<int>(fileTimeSeconds(local) - fileTimeSeconds(utc));
  return LocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, offset};
}

}  // namespace orvane::platform

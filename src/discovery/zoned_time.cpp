// RFC 3339 text of ZonedTime, on the proleptic Gregorian calendar.
#include <cstdio>

#include "discovery/info.h"

namespace orvane::discovery {
namespace {

constexpr long long kSecondsPerDay = 86400;
// Days from 0001-01-01 to 1970-01-01, the shift between the zero of secondsSinceYear1 and the Unix
// epoch.
constexpr long long kDaysYear1To1970 = 719162;

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
constexpr long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // January and February count toward the year before, which puts the leap day at the very end of
  // a counted year.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March = 0, so 1 January is day 306. For 1970-01-01, era is 4, yoe 369 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

struct Civil {
  long long year;
  unsigned month, day;
};

constexpr Civil CivilFromDays(long long z) {
  z += 719468;
  // Rounds down, so doe stays within 0 to 146096 for days before 0000-03-01 too.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe before dividing, or the last day of a leap year would spill
  // into the next one.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

constexpr long long FloorDiv(long long a, long long b) {
  // Division truncates toward zero, so one is taken off when the signs differ and a remainder is
  // left: FloorDiv(-1, 86400) is -1, not 0.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool IsLeap(long long y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(long long y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12 here; ParseRfc3339 tests the month before it calls.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at text[pos].
bool Digits(std::string_view text, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

ZonedTime ZonedTime::FromSystem(std::chrono::system_clock::time_point t, int offsetSeconds) {
  const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const long long secs = FloorDiv(ns, 1'000'000'000);
  ZonedTime z;
  z.secondsSinceYear1 = secs + kDaysYear1To1970 * kSecondsPerDay;
  // The floor keeps this within 0 to 999999999 before 1970 as well: -1 ns becomes second -1 plus
  // 999999999 ns.
  z.nanos = static_cast<int>(ns - secs * 1'000'000'000);
  z.offsetSeconds = offsetSeconds;
  return z;
}

std::string FormatRfc3339(const ZonedTime& t) {
  const long long local = t.secondsSinceYear1 + t.offsetSeconds;
  const long long days = FloorDiv(local, kSecondsPerDay);
  const long long sod = local - days * kSecondsPerDay;
  const Civil c = CivilFromDays(days - kDaysYear1To1970);
  char buf[48];
  char* p = buf;
  // Writes v from right to left in exactly width digits with leading zeros; v must not be
  // negative.
  auto put = [&p](long long v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
    p += width;
  };
  if (c.year < 0 || c.year > 9999) {  // outside RFC 3339; only reachable through odd offsets
    p += std::snprintf(p, 16, "%lld", c.year);
  } else {
    put(c.year, 4);
  }
  *p++ = '-';
  put(c.month, 2);
  *p++ = '-';
  put(c.day, 2);
  *p++ = 'T';
  put(sod / 3600, 2);
  *p++ = ':';
  put(sod / 60 % 60, 2);
  *p++ = ':';
  put(sod % 60, 2);
  if (t.nanos != 0) {
    // Trailing zeros go and leading ones stay: 42000000 becomes 42 in three digits, ".042". The
    // loop ends because nanos is not 0.
    int digits = 9;
    int frac = t.nanos;
    while (frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    *p++ = '.';
    put(frac, digits);
  }
  if (t.offsetSeconds == 0) {
    *p++ = 'Z';
  } else {
    const int abs = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
    *p++ = t.offsetSeconds < 0 ? '-' : '+';
    put(abs / 3600, 2);
    *p++ = ':';
    put(abs / 60 % 60, 2);
  }
  return std::string(buf, p);
}

bool ParseRfc3339(std::string_view s, ZonedTime& out) {
  int year, month, day, hour, minute, second;
  // The size test stands before the fixed indexes: the shortest form, ending in Z, has 20
  // characters, so s[4] to s[19] exist.
  if (!Digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, month) || s[7] != '-' ||
      !Digits(s, 8, 2, day) || s[10] != 'T' || !Digits(s, 11, 2, hour) || s[13] != ':' ||
      !Digits(s, 14, 2, minute) || s[16] != ':' || !Digits(s, 17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  std::size_t pos = 19;
  int nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++digits) {
      if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');  // finer digits are dropped
    }
    if (digits == 0) return false;
    // Scales a short fraction up to nanoseconds: ".5" gives 500000000.
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return false;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  // Text after the zone makes the parse fail.
  if (pos != s.size()) return false;
  // out is written only from here on, so a failed parse leaves it as it was. 0001-01-01T00:00:00Z
  // comes to 0.
  const long long local = (DaysFromCivil(year, month, day) + kDaysYear1To1970) * kSecondsPerDay +
                          hour * 3600LL + minute * 60LL + second;
  // Local time minus the offset is UTC: 12:00:00+08:00 is stored as 04:00:00.
  out.secondsSinceYear1 = local - offset;
  out.nanos = nanos;
  out.offsetSeconds = offset;
  return true;
}

}  // namespace orvane::discovery

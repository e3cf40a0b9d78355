// The number text of the bridge's JSON form, shared by the record writer and
// the stats snapshot (strings: text/json_string.h).
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <string>
#include <string_view>

namespace orvane::text {

template <std::integral T>
void AppendJsonInteger(std::string& out, T value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// The shortest text that reads back as the same double: plain notation for
// magnitudes in [1e-6, 1e21), exponent form outside it ("1e-7", "1e+21"),
// no ".0" on whole values. False for NaN and infinities, which JSON lacks.
bool AppendJsonDouble(std::string& out, double value);

}  // namespace orvane::text

// The number and string text of the bridge's JSON form, shared by the record
// writer and the stats snapshot.
#pragma once

#include <charconv>
#include <cmath>
#include <concepts>
#include <string>
#include <string_view>

namespace orvane::rpc {

// What replaces the two secrets of the configuration in log text.
inline constexpr std::string_view kSecretMask = "******";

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

// A JSON string: quotes, backslashes and control characters escaped,
// UTF-8 kept as is, and any byte that is not valid UTF-8 written as U+FFFD
// so that the text stays valid JSON.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace orvane::rpc

// ASCII rules for protocol text (header tokens, origins, member names, file
// name extensions): only A-Z and a-z fold into each other, whatever the
// process locale, and bytes outside ASCII compare as they are; blanks are
// spaces and tabs; hexadecimal digits are written in lower case.
#pragma once

#include <string>
#include <string_view>

namespace orvane::text {

inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

inline bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// Without the spaces and tabs at either end (HTTP's optional white space).
inline std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

inline constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace orvane::text

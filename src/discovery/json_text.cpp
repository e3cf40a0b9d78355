/*
 * Builds a JSON literal by consuming s from the front: a run of plain ASCII in one append, then a
 * single escaped byte or UTF-8 sequence, until nothing is left.
 */
#include "discovery/json_text.h"

#include "log/utf8.h"

namespace orvane::discovery {

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  while (!s.empty()) {
    // Plain printable ASCII is copied in one piece.
    std::size_t plain = 0;
    while (plain < s.size()) {
      auto p = static_cast<unsigned char>(s[plain]);
      if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\') break;
      ++plain;
    }
    out.append(s.data(), plain);
    s.remove_prefix(plain);
    if (s.empty()) break;
    auto c = static_cast<unsigned char>(s.front());
    if (c >= 0x80) {
      std::size_t n = log::Utf8SequenceLength(s);
      // Zero marks an invalid sequence; stepping over one byte keeps the loop moving and gives
      // each bad byte its own replacement.
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD, so that the text reads back to itself
        n = 1;
      } else {
        out.append(s.data(), n);
      }
      s.remove_prefix(n);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    s.remove_prefix(1);
  }
  out += '"';
}

}  // namespace orvane::discovery

/*
 * Writes a string as a JSON literal in a single pass, alternating between runs of plain ASCII
 * appended whole and single characters that need escaping, UTF-8 checking or replacement. Each
 * round consumes at least one byte, which ends the loop.
 */
#include "text/json_string.h"

#include "text/ascii.h"
#include "text/utf8.h"

namespace orvane::text {

void AppendJsonString(std::string& out, std::string_view s) {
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

    const auto c = static_cast<unsigned char>(s.front());
    if (c >= 0x80) {
      const std::size_t n = Utf8SequenceLength(s);
      if (n == 0) {
        out += kReplacementCharacter;
        // Only one byte is dropped, so decoding resumes at the next and a valid character after a
        // bad byte survives.
        s.remove_prefix(1);
        continue;
      }
      const std::string_view seq = s.substr(0, n);
      if (seq == "\xE2\x80\xA8") {
        out += "\\u2028";
      } else if (seq == "\xE2\x80\xA9") {
        out += "\\u2029";
      } else {
        out.append(seq);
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
      default:
        out += "\\u00";
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0xF];
    }
    s.remove_prefix(1);
  }
  out += '"';
}

}  // namespace orvane::text

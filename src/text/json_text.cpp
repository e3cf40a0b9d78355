#include "text/json_text.h"

namespace orvane::text {

bool AppendJsonDouble(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  if (value == 0) value = 0;  // negative zero as 0, as JavaScript writes it
  char buf[64];
  const double magnitude = std::fabs(value);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.append(buf, end);
    return true;
  }
  // to_chars writes at least two exponent digits ("1e-07"); drop the padding.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = text.find('e');
  out.append(text.substr(0, e + 2));  // mantissa, 'e' and the sign
  std::string_view digits = text.substr(e + 2);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  out.append(digits);
  return true;
}

}  // namespace orvane::text

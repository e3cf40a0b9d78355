// JSON string literals for every JSON text the program writes (records,
// envelopes, discovery payloads).
#pragma once

#include <string>
#include <string_view>

namespace orvane::text {

// Appends s as a JSON string literal, quotes included: quote, backslash and
// control bytes escaped (\n \r \t, others as \u00XX), U+2028/U+2029 escaped
// (they end lines for some JavaScript readers), and every byte that is not
// valid UTF-8 replaced by U+FFFD, so the result is always valid JSON text.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace orvane::text

// Writing JSON string literals for the discovery records.
#pragma once

#include <string>
#include <string_view>

namespace orvane::discovery {

// Appends s as a JSON string literal: quotes, backslashes and control bytes
// escaped, and every byte that is not valid UTF-8 replaced by U+FFFD (written as is) so that
// the output is always valid JSON text.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace orvane::discovery

#include "web/bridge_token.h"

#include <cstddef>

#include "text/ascii.h"

namespace orvane::web {

std::string GenerateBridgeToken() {
  unsigned char bytes[32];
  if (!FillRandom(bytes, sizeof bytes)) return {};
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    token += text::kHexDigits[b >> 4];
    token += text::kHexDigits[b & 0xF];
  }
  return token;
}

std::string BridgeProtocol(std::string_view token) {
  return std::string(kBridgeProtocolPrefix) + std::string(token);
}

bool TokensEqual(std::string_view a, std::string_view b) {
  // The length of a token is no secret (it is fixed); the content is.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

std::optional<std::string> MatchingBridgeProtocol(std::string_view offered, std::string_view expected) {
  if (expected.empty()) return std::nullopt;
  std::optional<std::string> match;
  while (true) {
    std::size_t comma = offered.find(',');
    std::string_view item = text::TrimBlanks(offered.substr(0, comma));
    if (item.size() > kBridgeProtocolPrefix.size() &&
        item.substr(0, kBridgeProtocolPrefix.size()) == kBridgeProtocolPrefix) {
      // No early exit: every offer costs the same comparison.
      if (TokensEqual(item.substr(kBridgeProtocolPrefix.size()), expected) && !match)
        match = std::string(item);
    }
    if (comma == std::string_view::npos) break;
    offered.remove_prefix(comma + 1);
  }
  return match;
}

text::Result<std::string, HandshakeRefusal> CheckBridgeToken(std::string_view offered,
                                                             std::string_view expected) {
  if (auto match = MatchingBridgeProtocol(offered, expected)) return std::move(*match);
  // Neither the expected nor the offered text goes into the error: it is
  // logged.
  return text::Fail(
      HandshakeRefusal{403, "websocket handshake refused: the bridge token is missing or wrong"});
}

}  // namespace orvane::web

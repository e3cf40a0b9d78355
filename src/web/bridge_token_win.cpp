// The token's random bytes from the system's CSPRNG (BCryptGenRandom).
#include <windows.h>
#include <bcrypt.h>

#include "web/bridge_token.h"

namespace orvane::web {

std::string GenerateBridgeToken() {
  unsigned char bytes[32];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

}  // namespace orvane::web

// Random bytes from the system's CSPRNG (BCryptGenRandom).
#include <windows.h>
#include <bcrypt.h>

#include "web/bridge_token.h"

namespace orvane::web {

bool FillRandom(unsigned char* bytes, std::size_t count) {
  return BCRYPT_SUCCESS(
      BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace orvane::web

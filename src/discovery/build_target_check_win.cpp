// A Windows build announces the platform and architecture as the agents spell
// them: "windows" and "386" for the delivered 32-bit program.
#include "discovery/build_target.h"

static_assert(orvane::discovery::kPlatform == "windows");
static_assert(orvane::discovery::kArch == (sizeof(void*) == 4 ? "386" : "amd64"));

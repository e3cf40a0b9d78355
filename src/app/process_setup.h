// Process-wide settings made once at the start of the entry. Each platform
// has its own file.
#pragma once

namespace orvane::app {

void PrepareProcess();

}  // namespace orvane::app

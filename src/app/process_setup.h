// Process-wide settings made once at the start of the entry (and of the
// benchmarks that run the back end in a process of their own), before any
// thread starts. Each platform has its own file.
#pragma once

namespace orvane::app {

void PrepareProcess();

}  // namespace orvane::app

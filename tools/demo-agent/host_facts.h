// Facts about the machine the demo agent runs on, read from the system.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher.pb.h"

namespace orvane::demo {

// Processor, load, memory and the space of the mounted file systems.
launcher::SystemStats ReadSystemStats();

std::string HostName();
std::vector<std::string> IpAddresses();
std::string Architecture();  // in the agent's own naming: amd64, 386, arm64, ...

// Local time as "2006-01-02T15:04:05+08:00".
std::string Rfc3339Now();

}  // namespace orvane::demo

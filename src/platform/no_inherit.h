// Sockets the program opens stay its own: processes it starts (the window's
// web engine runs as child processes) must not get copies. A copy held by a
// child keeps the bridge's port bound after the program ends, so the next
// start cannot listen there.
#pragma once

#include <cstdint>

namespace orvane::platform {

// The system's socket: a descriptor, or on Windows a SOCKET handle. The
// native_handle() of any TCP or UDP socket or acceptor converts to it.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// False when the system refused (the socket stays usable either way).
bool KeepFromChildProcesses(NativeSocket socket);

}  // namespace orvane::platform

// The back end's set-up before the entry runs, and its start order.
#pragma once

#include <string>
#include <string_view>

namespace orvane::app {

// Shared state of the subsystems, in order: the hand-off queues, the peer
// table, the first connection to the local agent. Starts no task and
// logs nothing.
void InitSubsystems();

// Starts the agent link's watcher and the peer table's expiry, then the
// bridge server (a fatal line and status 1 when it stops), pauses 100 ms,
// then starts the pollers and LAN discovery. Never waits for them.
// The bridge accepts only handshakes that present bridgeToken.
void StartBackend(std::string_view version, std::string_view buildDate, std::string bridgeToken);

}  // namespace orvane::app

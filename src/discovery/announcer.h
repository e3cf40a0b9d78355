// The announcer: discovery runs one after another with a pause between them,
// announcing one record and entering every datagram heard into a peer table.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string_view>

#include "discovery/info.h"
#include "discovery/peer_table.h"
#include "discovery/run.h"

namespace orvane::discovery {

// A record with the build's runtime, platform and architecture, started now
// (local time with its zone offset). Serial and FriendlyName stay empty.
Info OwnRecord(std::string_view role, std::string_view version, std::string_view buildDate);

struct AnnounceSettings {
  RunSettings run;  // payload, notify and tick are set by Announce
  std::chrono::steady_clock::duration pause = std::chrono::seconds(5);
  // Where the datagrams heard go; the announcer also expires the table's
  // entries older than maxAge, on its own thread, once per announcement and
  // around each pause. Null: what is heard is not kept (the demo agent).
  PeerTable* table = nullptr;
  std::chrono::steady_clock::duration maxAge = kMaxAge;
};

// The notify callback of the announcer: one datagram into the table.
void EnterDatagram(PeerTable& table, std::string_view sender, std::string_view payload);

// Runs until stop is requested: the record is encoded once, each run's error
// is logged ("Error trying to discover peers: ..."), then the pause.
void Announce(const Info& own, const std::stop_token& stop, AnnounceSettings settings = {});

// For a program whose record may change while it runs (an agent's uuid and
// friendly name follow its configuration): the record is taken and encoded
// afresh before each run.
using RecordSource = std::function<Info()>;
void Announce(const RecordSource& record, const std::stop_token& stop, AnnounceSettings settings = {});

}  // namespace orvane::discovery

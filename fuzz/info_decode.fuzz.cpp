// Any datagram payload goes through the same path as in the listener: decode
// into a fresh record, enter it into a peer table, encode the table. The
// record must also survive its own JSON unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/info.h"
#include "discovery/peer_table.h"

using namespace orvane::discovery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const Info info = RecordFromDatagram("192.0.2.1", payload);
  const std::string json = InfoJson(info);

  Info again;
  if (!DecodeInfo(json, again)) __builtin_trap();  // our own JSON always decodes
  if (InfoJson(again) != json) __builtin_trap();   // and reads back to the same text

  PeerTable table;
  table.UpdateInfo(info);
  table.UpdateInfo(again);
  const Snapshot snapshot = table.Discovered();
  if (snapshot.at(info.Role).size() != 1) __builtin_trap();  // same address and role: one entry
  (void)SnapshotJson(snapshot);
  return 0;
}

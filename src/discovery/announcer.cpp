/*
 * Repeats discovery runs on the calling thread until stop is requested. Both Announce forms hand
 * AnnounceRuns a function that yields the payload, fixed in one and rebuilt in the other.
 * Datagrams heard during a run come back through the notify callback and end up in the peer table.
 */
#include "discovery/announcer.h"

#include "discovery/build_target.h"
#include "platform/local_time.h"
#include "platform/stop_wait.h"
#include "log/logger.h"

namespace orvane::discovery {

Info OwnRecord(std::string_view role, std::string_view version, std::string_view buildDate) {
  const platform::Stamp now = platform::LocalNow();
  Info own;
  own.Role = role;
  own.Version = version;
  own.BuildDate = buildDate;
  own.Runtime = kRuntime;
  own.Platform = kPlatform;
  own.Arch = kArch;
  own.StartedOn = ZonedTime::FromSystem(now.time, now.offsetSeconds);
  return own;
}

// A malformed payload is entered too, because RecordFromDatagram returns a record whatever the
// decoding gave.
void EnterDatagram(PeerTable& table, std::string_view sender, std::string_view payload) {
  table.UpdateInfo(RecordFromDatagram(sender, payload));
}

namespace {

void AnnounceRuns(const std::function<const std::string&()>& payload, const std::stop_token& stop,
                  AnnounceSettings settings) {
  PeerTable* table = settings.table;
  const auto maxAge = settings.maxAge;
  auto sweep = [table, maxAge] {
    if (table != nullptr) table->Sweep(maxAge);
  };
  // The callbacks keep the bare pointer, so the table must outlive this call. Without a table, the
  // notify and tick passed in by the caller stay as they are.
  if (table != nullptr) {
    settings.run.notify = [table](std::string_view sender, std::string_view datagram) {
      EnterDatagram(*table, sender, datagram);
    };
    settings.run.tick = sweep;
  }
  while (!stop.stop_requested()) {
    settings.run.payload = payload();
    RunResult result = RunDiscovery(settings.run, stop);
    if (!result) log::Printf(log::Level::Error, "Error trying to discover peers: %s", result.error());
    sweep();
    platform::WaitFor(stop, settings.pause);
    // Entries that reached maxAge during the pause go now, before the next run starts.
    sweep();
  }
}

}  // namespace

void Announce(const Info& own, const std::stop_token& stop, AnnounceSettings settings) {
  const std::string encoded = InfoJson(own);  // the same bytes for the life of the announcer
  AnnounceRuns([&]() -> const std::string& { return encoded; }, stop, std::move(settings));
}

void Announce(const RecordSource& record, const std::stop_token& stop, AnnounceSettings settings) {
  // Declared outside the lambda because the payload is returned by reference and must still exist
  // after the lambda returns.
  std::string encoded;
  AnnounceRuns(
      [&]() -> const std::string& {
        encoded = InfoJson(record());
        return encoded;
      },
      stop, std::move(settings));
}

}  // namespace orvane::discovery

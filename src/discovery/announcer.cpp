#include "discovery/announcer.h"

#include "discovery/build_target.h"
#include "platform/local_time.h"
#include "platform/stop_wait.h"
#include "platform/thread_name.h"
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

void EnterDatagram(PeerTable& table, std::string_view sender, std::string_view payload) {
  table.UpdateInfo(RecordFromDatagram(sender, payload));
}

namespace {

void AnnounceRuns(const std::function<const std::string&()>& payload, std::stop_token stop,
                  AnnounceSettings settings) {
  PeerTable& table = settings.table != nullptr ? *settings.table : DefaultTable();
  settings.run.notify = [&table](std::string_view sender, std::string_view datagram) {
    EnterDatagram(table, sender, datagram);
  };
  while (!stop.stop_requested()) {
    settings.run.payload = payload();
    RunResult result = RunDiscovery(settings.run, stop);
    if (!result) log::Printf(log::Level::Error, "Error trying to discover peers: %s", result.error());
    platform::WaitFor(stop, settings.pause);
  }
}

}  // namespace

void Announce(const Info& own, std::stop_token stop, AnnounceSettings settings) {
  const std::string encoded = InfoJson(own);  // the same bytes for the life of the announcer
  AnnounceRuns([&]() -> const std::string& { return encoded; }, stop, std::move(settings));
}

void Announce(const RecordSource& record, std::stop_token stop, AnnounceSettings settings) {
  std::string encoded;
  AnnounceRuns(
      [&]() -> const std::string& {
        encoded = InfoJson(record());
        return encoded;
      },
      stop, std::move(settings));
}

void Discover(std::string_view version, std::string_view buildDate, std::stop_token stop) {
  platform::NameThread("lan-announce");
  Announce(OwnRecord(kPanelRole, version, buildDate), stop);
}

}  // namespace orvane::discovery

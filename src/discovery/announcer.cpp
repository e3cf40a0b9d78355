#include "discovery/announcer.h"

#include <condition_variable>
#include <mutex>

#include "discovery/build_target.h"
#include "platform/local_time.h"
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
  std::mutex mu;
  std::condition_variable_any pause;
  while (!stop.stop_requested()) {
    settings.run.payload = payload();
    RunResult result = RunDiscovery(settings.run, stop);
    if (!result.ok()) log::Printf(log::Level::Error, "Error trying to discover peers: %s", result.error);
    std::unique_lock lock(mu);
    pause.wait_for(lock, stop, settings.pause, [] { return false; });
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

void Discover(std::string_view version, std::string_view buildDate) {
  platform::NameThread("lan-announce");
  const Info own = OwnRecord(kPanelRole, version, buildDate);
  for (;;) Announce(own, std::stop_token{});
}

}  // namespace orvane::discovery

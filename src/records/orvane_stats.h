// The stats snapshot: the panel's own build values plus whichever of the
// agent's four records were fetched in one cycle, flattened into one JSON
// object for the bridge.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "launcher/launcher.pb.h"

namespace orvane::records {

struct OrvaneStats {
  bool Connected = false;
  std::string AppVersion;
  std::string AppBuiltAt;
  // Absent (null) when the call was skipped or failed in that cycle.
  std::shared_ptr<const launcher::SystemStats> System;
  std::shared_ptr<const launcher::OrvaneInfo> Info;
  std::shared_ptr<const launcher::OrvaneStatus> Status;
  std::shared_ptr<const launcher::OrvaneConfig> Config;
  // The generation of the agent connection all four came through (see
  // rpc::AgentLink::Generation); not part of the JSON form.
  std::uint64_t Generation = 0;

  // The flat JSON object: connected, app_version, app_built_at, then the keys
  // of each present section (system, info, status, config). Empty when a
  // double is not finite, which has no JSON form.
  std::optional<std::string> ToJson() const;

  // The fields that the rpc suite (tests/rpc/pollers.test.cpp,
  // switch_order.test.cpp) reads; the type's zero value when the section is
  // absent.
  std::string GetCpuModel() const { return System ? System->cpu_model() : std::string(); }
  std::uint64_t GetTotalMemory() const { return System ? System->total_memory() : std::uint64_t{}; }
  std::uint64_t GetTotalDisk() const { return System ? System->total_disk() : std::uint64_t{}; }
  std::uint32_t GetVncPort() const { return Config ? Config->vnc_port() : std::uint32_t{}; }
  std::string GetHostname() const { return Info ? Info->hostname() : std::string(); }
  std::int64_t GetCmdQueueLength() const { return Status ? Status->cmd_queue_length() : std::int64_t{}; }
  std::string GetUuid() const { return Config ? Config->uuid() : std::string(); }
};

}  // namespace orvane::records

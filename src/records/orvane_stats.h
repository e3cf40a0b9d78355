// The stats snapshot: the panel's own build values plus whichever of the
// agent's four records were fetched in one cycle, flattened into one JSON
// object for the bridge.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

  // Every field of the four sections under its own name; the type's zero
  // value when the section is absent.
  std::string GetCpuModel() const { return System ? System->cpu_model() : std::string(); }
  std::int32_t GetCoreCount() const { return System ? System->core_count() : std::int32_t{}; }
  double GetAvgLoad1() const { return System ? System->avg_load1() : double{}; }
  double GetAvgLoad5() const { return System ? System->avg_load5() : double{}; }
  double GetAvgLoad15() const { return System ? System->avg_load15() : double{}; }
  std::uint64_t GetUsedMemory() const { return System ? System->used_memory() : std::uint64_t{}; }
  std::uint64_t GetTotalMemory() const { return System ? System->total_memory() : std::uint64_t{}; }
  double GetUsedMemoryPercent() const { return System ? System->used_memory_percent() : double{}; }
  std::uint64_t GetTotalDisk() const { return System ? System->total_disk() : std::uint64_t{}; }
  std::uint64_t GetUsedDisk() const { return System ? System->used_disk() : std::uint64_t{}; }
  std::string GetVersion() const { return Info ? Info->version() : std::string(); }
  std::string GetGitCommit() const { return Info ? Info->git_commit() : std::string(); }
  std::string GetBuildDate() const { return Info ? Info->build_date() : std::string(); }
  std::string GetStartTime() const { return Info ? Info->start_time() : std::string(); }
  std::vector<std::string> GetIpAddresses() const {
    return Info ? std::vector<std::string>(Info->ip_addresses().begin(), Info->ip_addresses().end())
                : std::vector<std::string>{};
  }
  std::string GetGoos() const { return Info ? Info->goos() : std::string(); }
  std::string GetGoarch() const { return Info ? Info->goarch() : std::string(); }
  std::string GetGoversion() const { return Info ? Info->goversion() : std::string(); }
  std::string GetHostname() const { return Info ? Info->hostname() : std::string(); }
  bool GetMqConnected() const { return Status ? Status->mq_connected() : bool{}; }
  std::int64_t GetCmdQueueLength() const { return Status ? Status->cmd_queue_length() : std::int64_t{}; }
  std::int64_t GetOfflineQueueLength() const {
    return Status ? Status->offline_queue_length() : std::int64_t{};
  }
  std::string GetUuid() const { return Config ? Config->uuid() : std::string(); }
  bool GetEnableTimesync() const { return Config ? Config->enable_timesync() : bool{}; }
  bool GetEnableCompression() const { return Config ? Config->enable_compression() : bool{}; }
  bool GetDisableOfflineCache() const { return Config ? Config->disable_offline_cache() : bool{}; }
  std::uint64_t GetOfflineCacheLimit() const {
    return Config ? Config->offline_cache_limit() : std::uint64_t{};
  }
  bool GetEmbeddedServer() const { return Config ? Config->embedded_server() : bool{}; }
  std::uint32_t GetVncPort() const { return Config ? Config->vnc_port() : std::uint32_t{}; }
  std::string GetVncPassword() const { return Config ? Config->vnc_password() : std::string(); }
  std::string GetMqAddress() const { return Config ? Config->mq_address() : std::string(); }
  std::string GetMqToken() const { return Config ? Config->mq_token() : std::string(); }
  std::string GetMqPort() const { return Config ? Config->mq_port() : std::string(); }
  std::string GetMqUrl() const { return Config ? Config->mq_url() : std::string(); }
  bool GetMqTls() const { return Config ? Config->mq_tls() : bool{}; }
  std::uint32_t GetLoglevel() const { return Config ? Config->loglevel() : std::uint32_t{}; }
  std::string GetEncoding() const { return Config ? Config->encoding() : std::string(); }
  bool GetDropStorage() const { return Config ? Config->drop_storage() : bool{}; }
  std::string GetFriendlyName() const { return Config ? Config->friendly_name() : std::string(); }
  bool GetVirtualNodes() const { return Config ? Config->virtual_nodes() : bool{}; }
  bool GetAutoUpdate() const { return Config ? Config->auto_update() : bool{}; }
  bool GetDataLogging() const { return Config ? Config->data_logging() : bool{}; }
};

}  // namespace orvane::records

// The stats snapshot: the panel's own build values plus whichever of the
// agent's four records were fetched in one cycle, flattened into one JSON
// object for the bridge.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "launcher/launcher.pb.h"

namespace orvane::defs {

struct OrvaneStats {
  bool Connected = false;
  std::string AppVersion;
  std::string AppBuiltAt;
  // Absent (null) when the call was skipped or failed in that cycle.
  std::shared_ptr<const launcher::SystemStats> System;
  std::shared_ptr<const launcher::OrvaneInfo> Info;
  std::shared_ptr<const launcher::OrvaneStatus> Status;
  std::shared_ptr<const launcher::OrvaneConfig> Config;

  // The flat JSON object: connected, app_version, app_built_at, then the keys
  // of each present section (system, info, status, config). Empty when a
  // double is not finite, which has no JSON form.
  std::optional<std::string> ToJson() const;
};

}  // namespace orvane::defs

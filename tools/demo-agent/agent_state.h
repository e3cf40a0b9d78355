// The demo agent's mutable state: its configuration and workstation list
// (kept in a JSON file when one is given), its simulated status, and its
// activity log, which GetLog streams.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "launcher/launcher.pb.h"

namespace orvane::demo {

// What the agent says about itself; fixed for the life of the process.
struct AgentIdentity {
  std::string version;
  std::string buildDate;
  std::string startTime;
  std::chrono::steady_clock::time_point started;
};

class ActivityLog {
 public:
  explicit ActivityLog(bool echoToStderr) : echo_(echoToStderr) {}
  // Adds one coloured line ("INFO", "WARN" or "ERROR").
  void Write(std::string_view level, std::string_view message);
  // Index of the next line to be written: a reader starts here.
  std::uint64_t End() const;
  // Waits up to the timeout for the line at index next; empty on timeout.
  // A reader that fell behind the kept history skips to its oldest line.
  std::optional<std::string> Next(std::uint64_t& next, std::chrono::milliseconds timeout) const;

 private:
  static constexpr std::size_t kKept = 1000;
  const bool echo_;
  mutable std::mutex mu_;
  mutable std::condition_variable added_;
  std::deque<std::string> lines_;
  std::uint64_t first_ = 0;  // index of lines_.front()
};

class AgentState {
 public:
  AgentState(std::string configFile, ActivityLog& log);

  // Loads the file when there is one; a missing file is created with the
  // defaults. Error text when the file cannot be read or written.
  std::optional<std::string> Load();

  launcher::OrvaneConfig Config() const;
  launcher::VNodeConfig VNodes() const;
  launcher::OrvaneStatus Status(std::chrono::steady_clock::time_point started) const;

  // Error text (shown to the user) when the update is refused or cannot be kept.
  std::optional<std::string> UpdateConfig(const launcher::OrvaneConfig& config);
  std::optional<std::string> UpdateVNodes(const launcher::VNodeConfig& config);

 private:
  std::optional<std::string> SaveLocked() const;

  const std::string file_;
  ActivityLog& log_;
  mutable std::mutex mu_;
  launcher::OrvaneConfig config_;
  launcher::VNodeConfig vnodes_;
};

}  // namespace orvane::demo

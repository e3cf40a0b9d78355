// The table of programs heard on the network, grouped by role, with expiry.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "discovery/info.h"

namespace orvane::discovery {

// Role name to that role's peers in first-heard order; std::map keeps the
// roles in byte order, which is the order of the JSON members.
using Snapshot = std::map<std::string, std::vector<Info>>;

// {"role":[...] or null, ...}
std::string SnapshotJson(const Snapshot& snapshot);

class PeerTable {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The clock stamps LastSeen and ages entries; tests may inject their own.
  explicit PeerTable(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // Replaces the entry with the same Address within the role, else appends.
  void updateInfo(Info info);
  // One sweep: removes entries older than maxAge; roles are never removed.
  void sweep(std::chrono::steady_clock::duration maxAge = std::chrono::seconds(10));
  // The expiry task: a sweep at once, then one every period, until stopped.
  void cleanup(std::stop_token stop, std::chrono::steady_clock::duration period = std::chrono::seconds(5),
               std::chrono::steady_clock::duration maxAge = std::chrono::seconds(10));
  // A deep copy under the read lock.
  Snapshot Discovered() const;

 private:
  Clock clock_;
  mutable std::shared_mutex mu_;
  Snapshot roles_;
};

// The process-wide table and its expiry task (started on first use).
PeerTable& DefaultTable();
inline Snapshot Discovered() { return DefaultTable().Discovered(); }

}  // namespace orvane::discovery

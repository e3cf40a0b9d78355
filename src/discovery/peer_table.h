// The table of programs heard on the network, grouped by role, with expiry.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/info.h"

namespace orvane::discovery {

// Role name to that role's peers in first-heard order; std::map keeps the
// roles in byte order, which is the order of the JSON members.
using Snapshot = std::map<std::string, std::vector<Info>>;

// {"role":[...] or null, ...}
std::string SnapshotJson(const Snapshot& snapshot);

inline constexpr std::string_view kAgentRole = "orvane";
inline constexpr std::string_view kPanelRole = "orvane-ui";

// How long an entry stays listed after its sender was last heard.
inline constexpr std::chrono::seconds kMaxAge{10};

// Roles that stay in the table (as null in JSON) once their last entry has
// expired, so the front end keeps seeing "orvane": null. Any other role is
// removed with its last entry: the table is bounded by the live senders.
inline constexpr std::string_view kKeptRoles[] = {kAgentRole, kPanelRole};

// Bounds on what the LAN can make the table hold; entries already listed are
// always refreshed. A new agent ("orvane", the role the switcher offers) is
// never kept out: where a bound is reached it takes the place of the entry
// heard least recently within that bound, an entry of another role before
// an agent's. A new entry of any other role takes free room only.
//
// Why not a cap per sending network: a datagram's source address is the
// sender's to choose, so one host can spread a flood over as many networks
// as it likes, while real agents tend to share one. Replacing the least
// recently heard trusts no address: a real agent always gets in, and only
// more live agents (spoofed or not) than there is room make every one of
// them, the real one included, drop out for part of each second.
struct PeerLimits {
  // Entries one sender address may hold, one per role. A host normally
  // announces one or two roles (its agent, a panel); one sender cycling
  // through role names cannot crowd out the others.
  std::size_t perSender = 8;
  // Roles besides the kept ones, which always have their place.
  std::size_t roles = 64;
  // All entries; room for a LAN of a thousand agents, each with a panel.
  std::size_t entries = 2048;
};

class PeerTable {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The clock stamps LastSeen and ages entries; tests may inject their own.
  explicit PeerTable(Clock clock = std::chrono::steady_clock::now, PeerLimits limits = {})
      : clock_(std::move(clock)), limits_(limits) {}

  // Replaces the entry with the same Address within the role, else appends
  // (within the limits, see PeerLimits). False when a limit kept a new entry
  // out.
  bool UpdateInfo(Info info);
  // One sweep: removes entries older than maxAge, and every role left empty
  // except the kept ones. The announcer that feeds the table sweeps it on
  // its own thread (AnnounceSettings::table).
  void Sweep(std::chrono::steady_clock::duration maxAge = kMaxAge);
  // A deep copy under the read lock.
  Snapshot Discovered() const;

 private:
  // Removes the entry heard least recently, of a role other than the
  // agents' if there is one, else an agent's; of one address only when
  // address is given. False when there was none. Under the write lock.
  bool EvictLeastRecent(const std::string* address);
  // Each role's entries; a deque, so that taking out the oldest (at the
  // front, as under a flood) moves nothing.
  using Roles = std::map<std::string, std::deque<Info>>;
  void Remove(Roles::iterator role, const std::deque<Info>::iterator& entry);

  Clock clock_;
  PeerLimits limits_;
  mutable std::shared_mutex mu_;
  Roles roles_;
  std::size_t entries_ = 0;
  std::map<std::string, std::size_t, std::less<>> perSender_;  // entries per address
};

}  // namespace orvane::discovery

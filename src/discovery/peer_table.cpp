/*
 * Keeps three records of the peers in step: the entries per role, the count per address and the
 * total. UpdateInfo refreshes or adds an entry, making room for an agent through EvictLeastRecent
 * and Remove; Sweep expires entries by age. Discovered hands out a copy, which SnapshotJson can
 * render without the lock. Changes happen with mu_ held exclusively, and the two private helpers
 * rely on their caller for that.
 */
#include "discovery/peer_table.h"

#include <mutex>

#include "text/json_string.h"

namespace orvane::discovery {

std::string SnapshotJson(const Snapshot& snapshot) {
  std::string out;
  std::size_t entries = 0;
  for (const auto& [role, list] : snapshot) entries += list.size();
  out.reserve(2 + snapshot.size() * 24 + entries * 200);
  out += '{';
  for (const auto& [role, list] : snapshot) {
    // More than the opening brace means a member was already written.
    if (out.size() > 1) out += ',';
    text::AppendJsonString(out, role);
    out += ':';
    if (list.empty()) {
      out += "null";
      continue;
    }
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ',';
      AppendInfoJson(out, list[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

namespace {

bool IsKeptRole(std::string_view role) {
  for (std::string_view kept : kKeptRoles) {
    if (role == kept) return true;
  }
  return false;
}

}  // namespace

bool PeerTable::UpdateInfo(Info info) {
  std::unique_lock lock(mu_);
  info.LastSeen = clock_();
  auto role = roles_.find(info.Role);
  if (role != roles_.end()) {
    for (auto& entry : role->second) {
      if (entry.Address == info.Address) {
        // Role and address are unchanged, so the entry keeps its position and no count moves.
        entry = std::move(info);
        return true;
      }
    }
  }
  // A new entry: within the limits, where an agent may take another's place.
  const bool agent = info.Role == kAgentRole;
  auto sender = perSender_.find(info.Address);
  // The sender's own bound comes first: an eviction here also lowers the total, so with limits of
  // 8 and 2048 both full, one eviction (to 7 and 2047) satisfies both checks.
  if (sender != perSender_.end() && sender->second >= limits_.perSender) {
    if (!agent || !EvictLeastRecent(&info.Address)) return false;
  }
  if (entries_ >= limits_.entries) {
    if (!agent || !EvictLeastRecent(nullptr)) return false;
  }
  role = roles_.find(info.Role);  // an eviction may have removed a role
  if (role == roles_.end()) {
    std::size_t others = roles_.size();
    for (std::string_view kept : kKeptRoles) others -= roles_.count(std::string(kept));
    // An agent's role is a kept one, so this refusal can only hit a newcomer that evicted nothing.
    if (!IsKeptRole(info.Role) && others >= limits_.roles) return false;
    role = roles_.emplace(info.Role, std::deque<Info>()).first;
  }
  // Counted before the move below, which leaves info.Address unusable.
  ++perSender_[info.Address];
  ++entries_;
  role->second.push_back(std::move(info));
  return true;
}

bool PeerTable::EvictLeastRecent(const std::string* address) {
  struct Candidate {
    Roles::iterator role;
    std::size_t index = 0;
    bool found = false;
  };
  Candidate other, agent;
  for (auto role = roles_.begin(); role != roles_.end(); ++role) {
    Candidate& best = role->first == kAgentRole ? agent : other;
    for (std::size_t i = 0; i < role->second.size(); ++i) {
      const Info& entry = role->second[i];
      if (address != nullptr && entry.Address != *address) continue;
      // The strict comparison lets the first entry found win a tie.
      if (!best.found || entry.LastSeen < best.role->second[best.index].LastSeen) best = {role, i, true};
    }
  }
  const Candidate& victim = other.found ? other : agent;
  if (!victim.found) return false;
  Remove(victim.role, victim.role->second.begin() + static_cast<std::ptrdiff_t>(victim.index));
  return true;
}

void PeerTable::Remove(Roles::iterator role, const std::deque<Info>::iterator& entry) {
  // The address is read from the entry, so the counts are settled before it is erased. The role
  // goes last, and the caller's role iterator may be invalid afterwards.
  auto sender = perSender_.find(entry->Address);
  if (sender != perSender_.end() && --sender->second == 0) perSender_.erase(sender);
  --entries_;
  role->second.erase(entry);
  if (role->second.empty() && !IsKeptRole(role->first)) roles_.erase(role);
}

void PeerTable::Sweep(std::chrono::steady_clock::duration maxAge) {
  std::unique_lock lock(mu_);
  const auto now = clock_();
  for (auto role = roles_.begin(); role != roles_.end();) {
    std::erase_if(role->second, [&](const Info& entry) {
      // An entry exactly maxAge old stays. The counts are adjusted here, while the expiring entry
      // can still be read.
      if (now - entry.LastSeen <= maxAge) return false;
      auto sender = perSender_.find(entry.Address);
      if (sender != perSender_.end() && --sender->second == 0) perSender_.erase(sender);
      --entries_;
      return true;
    });
    if (role->second.empty() && !IsKeptRole(role->first)) {
      role = roles_.erase(role);
    } else {
      // A kept role outlives its entries, so the memory a burst left in its deque is offered back.
      if (role->second.empty()) role->second.shrink_to_fit();
      ++role;
    }
  }
}

Snapshot PeerTable::Discovered() const {
  std::shared_lock lock(mu_);
  Snapshot copy;
  // Roles arrive in key order, so the end is the right hint for each insertion.
  for (const auto& [role, list] : roles_)
    copy.emplace_hint(copy.end(), role, std::vector<Info>(list.begin(), list.end()));
  return copy;
}

}  // namespace orvane::discovery

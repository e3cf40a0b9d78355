#include "discovery/peer_table.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "text/json_string.h"

namespace orvane::discovery {

std::string SnapshotJson(const Snapshot& snapshot) {
  std::string out;
  std::size_t entries = 0;
  for (const auto& [role, list] : snapshot) entries += list.size();
  out.reserve(2 + snapshot.size() * 24 + entries * 200);
  out += '{';
  for (const auto& [role, list] : snapshot) {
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

void PeerTable::updateInfo(Info info) {
  std::unique_lock lock(mu_);
  info.LastSeen = clock_();
  auto& list = roles_[info.Role];
  for (auto& entry : list) {
    if (entry.Address == info.Address) {
      entry = std::move(info);
      return;
    }
  }
  list.push_back(std::move(info));
}

void PeerTable::sweep(std::chrono::steady_clock::duration maxAge) {
  std::unique_lock lock(mu_);
  const auto now = clock_();
  for (auto& [role, list] : roles_) {
    std::erase_if(list, [&](const Info& entry) { return now - entry.LastSeen > maxAge; });
  }
}

void PeerTable::cleanup(std::stop_token stop, std::chrono::steady_clock::duration period,
                        std::chrono::steady_clock::duration maxAge) {
  std::mutex mu;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    sweep(maxAge);
    std::unique_lock lock(mu);
    wake.wait_for(lock, stop, period, [] { return false; });
  }
}

Snapshot PeerTable::Discovered() const {
  std::shared_lock lock(mu_);
  return roles_;
}

namespace {

// The table is declared before its expiry task so that the task is stopped
// and joined before the table goes away at exit.
struct DefaultDiscovery {
  PeerTable table;
  std::jthread expiry{[this](std::stop_token stop) { table.cleanup(stop); }};
};

}  // namespace

PeerTable& DefaultTable() {
  static DefaultDiscovery instance;
  return instance.table;
}

}  // namespace orvane::discovery

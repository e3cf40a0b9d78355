/*
 * Records the latest payload per sender under two separate limits, keeping payloadBytes_ equal to
 * the total size of the stored payloads. Heard takes the lock exclusively, while List and
 * HeldPayloadBytes share it.
 */
#include "discovery/sender_table.h"

#include <mutex>

namespace orvane::discovery {

void SenderTable::Heard(std::string_view address, std::string_view payload,
                        std::chrono::steady_clock::time_point at) {
  std::unique_lock lock(mu_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= limits_.senders) return;
    it = entries_.emplace(std::string(address), Entry{}).first;
  }
  Entry& entry = it->second;
  entry.lastSeen = at;
  // The old payload leaves the total first, so its replacement may use that room: with a limit of
  // 100, a total of 90 and an old payload of 30, a new one of 40 just fits (60 + 40).
  payloadBytes_ -= entry.payload.size();
  // A refused payload is stored as empty, so the next subtraction for this sender takes off
  // nothing.
  entry.payloadKept = payloadBytes_ + payload.size() <= limits_.payloadBytes;
  // Swapped in, not assigned: assigning a short text keeps the old buffer.
  std::string(entry.payloadKept ? payload : std::string_view()).swap(entry.payload);
  if (entry.payloadKept) payloadBytes_ += payload.size();
}

std::vector<Sender> SenderTable::List() const {
  std::shared_lock lock(mu_);
  std::vector<Sender> out;
  out.reserve(entries_.size());
  for (const auto& [address, entry] : entries_)
    out.push_back({address, entry.payload, entry.lastSeen, entry.payloadKept});
  return out;
}

std::size_t SenderTable::HeldPayloadBytes() const {
  std::shared_lock lock(mu_);
  const std::size_t inPlace = std::string().capacity();  // short texts live inside the string itself
  std::size_t held = 0;
  for (const auto& [address, entry] : entries_) {
    if (entry.payload.capacity() > inPlace) held += entry.payload.capacity();
  }
  return held;
}

}  // namespace orvane::discovery

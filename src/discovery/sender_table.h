// The sender table of one discovery run: per sender address, the last
// payload heard and when. Bounded, since anyone on the LAN can send: by the
// number of senders and by the payload bytes it holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::discovery {

struct SenderLimits {
  // A sender beyond this many is not listed (its datagrams still reach the
  // callback). Room for a LAN of a thousand agents, each with a panel.
  std::size_t senders = 2048;
  // Payload bytes kept over all senders. A real record is under 2 KB; a
  // payload that would take the total beyond this is not kept.
  std::size_t payloadBytes = 1 << 20;
};

struct Sender {
  std::string address;  // dotted decimal, no port
  std::string payload;  // the last one heard, when kept
  std::chrono::steady_clock::time_point lastSeen;
  bool payloadKept = true;  // false: the last payload did not fit the byte bound
};

class SenderTable {
 public:
  explicit SenderTable(SenderLimits limits = {}) : limits_(limits) {}

  // Creates or refreshes the sender's entry, within the limits.
  void Heard(std::string_view address, std::string_view payload,
             std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());
  // One entry per sender listed, in no particular order.
  std::vector<Sender> List() const;
  // Bytes the kept payloads hold (their capacity, which is what they cost).
  std::size_t HeldPayloadBytes() const;

 private:
  struct Entry {
    std::string payload;
    std::chrono::steady_clock::time_point lastSeen;
    bool payloadKept = true;
  };
  SenderLimits limits_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::size_t payloadBytes_ = 0;  // sum of the kept payloads' sizes
};

}  // namespace orvane::discovery

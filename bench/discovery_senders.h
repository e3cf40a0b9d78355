// Many senders of discovery datagrams on loop-back, each from an address of
// its own (127.<net>.x.y), to the group and port the panel listens on; and a
// bridge client that follows the panel's "discovery" envelopes. For the
// discovery flood benchmarks, which run inside scripts/netns.sh.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../tests/web/raw_conn.h"

namespace orvane::bench {

inline bool InPrivateNetwork() {
  const char* v = std::getenv("ORVANE_IN_NETNS");
  return v != nullptr && std::string_view(v) == "1";
}

// As many descriptors as the hard limit allows: a socket per sender.
inline void RaiseFileLimit() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
}

class LoopbackSenders {
 public:
  // count sockets bound to 127.net.0.1, 127.net.0.2, ... (250 per third octet).
  LoopbackSenders(int count, int net, unsigned short port) {
    in_addr lo{};
    inet_pton(AF_INET, "127.0.0.1", &lo);
    int buffer = 1 << 20;
    for (int n = 0; n < count; ++n) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      inet_pton(AF_INET, Address(net, n).c_str(), &sa.sin_addr);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::perror("sender socket");
        if (fd >= 0) ::close(fd);
        break;
      }
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
      fds_.push_back(fd);
    }
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    inet_pton(AF_INET, "239.255.255.250", &to_.sin_addr);
  }
  ~LoopbackSenders() {
    for (int fd : fds_) ::close(fd);
  }
  LoopbackSenders(const LoopbackSenders&) = delete;
  LoopbackSenders& operator=(const LoopbackSenders&) = delete;

  static std::string Address(int net, int n) {
    return "127." + std::to_string(net) + "." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
  }
  int size() const { return static_cast<int>(fds_.size()); }
  bool send(int n, std::string_view payload) {
    return ::sendto(fds_[static_cast<std::size_t>(n)], payload.data(), payload.size(), 0,
                    reinterpret_cast<const sockaddr*>(&to_), sizeof to_) > 0;
  }

  // Every sender once per period, spread evenly over it, until the deadline;
  // payload(n) gives sender n's datagram. Returns the datagrams sent.
  long sendRounds(std::chrono::steady_clock::time_point until, std::chrono::steady_clock::duration period,
                  const std::function<const std::string&(int)>& payload) {
    long sent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long round = 0;; ++round) {
      for (int n = 0; n < size(); ++n) {
        const auto at = start + period * round + period * n / size();
        if (at >= until) return sent;
        std::this_thread::sleep_until(at);
        sent += send(n, payload(n));
      }
    }
  }

 private:
  std::vector<int> fds_;
  sockaddr_in to_{};
};

// A bridge client that reads every envelope, answers pings, and hands the
// peer table of each "discovery" envelope to the caller.
class DiscoveryWatcher {
 public:
  explicit DiscoveryWatcher(unsigned short bridgePort) : conn_(bridgePort) {
    if (!conn_.connected()) return;
    const auto answer = conn_.Upgrade();
    ok_ = answer && answer->status == 101;
  }
  bool ok() const { return ok_; }

  // The next "discovery" payload, parsed; nullopt when none came in time.
  std::optional<boost::json::object> next(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      testing::Frame f = conn_.ReadFrame(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (f.opcode == -1 || f.opcode == 8) return std::nullopt;
      if (f.opcode == 9) conn_.SendFrame(10, f.payload);
      if (f.opcode != 1 || f.payload.find(R"("command":"discovery")") == std::string::npos) continue;
      boost::system::error_code ec;
      const boost::json::value envelope = boost::json::parse(f.payload, ec);
      if (ec || !envelope.is_object() || !envelope.as_object().contains("data")) continue;
      const boost::json::value& data = envelope.as_object().at("data");
      if (!data.is_string()) continue;
      boost::json::value table = boost::json::parse(data.as_string(), ec);
      if (ec || !table.is_object()) continue;
      return std::move(table.as_object());
    }
    return std::nullopt;
  }

 private:
  testing::RawConn conn_;
  bool ok_ = false;
};

// The entries of one role in a "discovery" payload (null or absent: none).
inline std::vector<const boost::json::object*> RoleEntries(const boost::json::object& table,
                                                           std::string_view role) {
  std::vector<const boost::json::object*> out;
  const auto it = table.find(role);
  if (it == table.end() || !it->value().is_array()) return out;
  for (const auto& v : it->value().as_array()) {
    if (v.is_object()) out.push_back(&v.as_object());
  }
  return out;
}

}  // namespace orvane::bench

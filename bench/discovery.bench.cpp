// A LAN of 1000 announcing agents, simulated on loop-back: each agent sends
// its record once a second from its own 127.x.y.z address to the discovery
// group. Prints the cost of one Discovered snapshot plus its encoding (idle
// and under load), the listener's CPU share, and the peer table's memory.
// Opens sockets: run it inside scripts/netns.sh.
//
//   scripts/netns.sh build/bench_discovery [agents] [seconds]
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "discovery/announcer.h"
#include "discovery/peer_table.h"
#include "discovery/run.h"

using namespace orvane::discovery;
using namespace std::chrono;

namespace {

constexpr unsigned short kBenchPort = 19999;  // not 9999: keep clear of anything else in the namespace

// The serial's last group stays at 12 digits because n is added to a 12-digit base, and it differs
// for each n. Both derived MAC parts stay at two digits for n up to 4999, which gives 59:59.
Info AgentRecord(int n) {
  Info i = OwnRecord(kAgentRole, "2.4.0", "2025-01-02T08:00:00Z");
  i.FriendlyName = "工位-" + std::to_string(n);
  i.Serial = "5f0c2a9e-0000-4000-8000-" + std::to_string(100000000000 + n);
  i.Runtime = "go1.22.5";
  i.MAC = "02:00:00:00:" + std::to_string(10 + n / 100) + ":" + std::to_string(10 + n % 90);
  return i;
}

std::string SourceAddress(int n) {
  // 127.1.0.1, 127.1.0.2, ... 250 per third octet.
  return "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

// Counts the calling thread alone, so two readings can be subtracted only when both were taken on
// the same thread.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Timings {
  std::vector<double> micros;
  // Sorts in place, since the percentiles are picked by index: of 2000 samples, p50 is element
  // 1000 and p99 element 1980. The early return protects the division and back().
  void print(const char* what) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    double sum = 0;
    for (double m : micros) sum += m;
    std::printf("%-40s n=%zu mean=%.1f us p50=%.1f us p99=%.1f us max=%.1f us\n", what, micros.size(),
                sum / static_cast<double>(micros.size()), micros[micros.size() / 2],
                micros[micros.size() * 99 / 100], micros.back());
  }
};

// Times building the snapshot and encoding it as one figure. The size is read after the clock
// stops, and the string is freed outside the timed span.
double SnapshotAndEncodeMicros(const PeerTable& table, std::size_t& bytes) {
  const auto t0 = steady_clock::now();
  const std::string json = SnapshotJson(table.Discovered());
  const auto t1 = steady_clock::now();
  bytes = json.size();
  return duration<double, std::micro>(t1 - t0).count();
}

}  // namespace

// Works in two phases: first a private table is filled directly, without sockets, for memory and
// idle cost; then a live listener fills a second table while one thread reads it and this one
// sends.
int main(int argc, char** argv) {
  const char* netns = std::getenv("ORVANE_IN_NETNS");
  if (netns == nullptr || std::string(netns) != "1") {
    std::fprintf(stderr, "opens sockets: run inside scripts/netns.sh\n");
    return 2;
  }
  // Text that is not a number becomes 0 in atoi and is clamped up to the minimum, so "abc" means 1
  // agent. The maximum of 5000 keeps the third octet of the addresses at 19 or below.
  const int agents = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 5000) : 1000;
  const int seconds = argc > 2 ? std::clamp(std::atoi(argv[2]), 2, 30) : 10;
  // Each agent keeps its own socket open until the end, so the soft descriptor limit is raised to
  // the hard one.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  // Encoded ahead so that this work stays out of the measurements. Index n ties together a
  // payload, its source address and its socket.
  std::vector<std::string> payloads;
  for (int n = 0; n < agents; ++n) payloads.push_back(InfoJson(AgentRecord(n)));

  // Memory of a table holding every agent, measured on its own.
  {
    malloc_trim(0);
    // Blocks above the mmap threshold are counted apart (hblkhd).
    const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    // Allocated on the heap after the first reading, so the table object itself is counted and
    // spread over the per-entry figure.
    auto* table = new PeerTable;
    for (int n = 0; n < agents; ++n) EnterDatagram(*table, SourceAddress(n), payloads[n]);
    const std::size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
    std::printf("peer table with %d agents: %.1f KiB heap (%.0f bytes per entry, sizeof(Info)=%zu)\n", agents,
                static_cast<double>(after - before) / 1024.0, static_cast<double>(after - before) / agents,
                sizeof(Info));
    Timings idle;
    std::size_t bytes = 0;
    for (int i = 0; i < 2000; ++i) idle.micros.push_back(SnapshotAndEncodeMicros(*table, bytes));
    std::printf("discovery payload: %zu bytes\n", bytes);
    idle.print("snapshot+encode, idle table:");
    // CPU time per operation, which the other programs on a busy machine do not inflate.
    constexpr int kRounds = 2000;
    // Each difference is divided by the rounds: 0.1 s of CPU over 2000 rounds is 50 us per
    // operation.
    double cpu0 = ThreadCpuSeconds();
    for (int i = 0; i < kRounds; ++i) (void)table->Discovered();
    double cpu1 = ThreadCpuSeconds();
    // This one extra snapshot falls into the SnapshotJson share, where 2000 rounds dilute it.
    const Snapshot snapshot = table->Discovered();
    for (int i = 0; i < kRounds; ++i) (void)SnapshotJson(snapshot);
    double cpu2 = ThreadCpuSeconds();
    std::printf("CPU per operation: Discovered %.1f us, SnapshotJson %.1f us, together %.1f us\n",
                (cpu1 - cpu0) * 1e6 / kRounds, (cpu2 - cpu1) * 1e6 / kRounds, (cpu2 - cpu0) * 1e6 / kRounds);
    delete table;
  }

  // The listener under a LAN of announcing agents.
  std::vector<int> sockets;
  in_addr lo{};
  inet_pton(AF_INET, "127.0.0.1", &lo);
  for (int n = 0; n < agents; ++n) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, SourceAddress(n).c_str(), &sa.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      std::perror("sender socket");
      return 1;
    }
    // Sends the multicast out through loop-back instead of leaving the interface to the routing
    // table.
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    sockets.push_back(fd);
  }

  PeerTable table;
  std::atomic<long> received{0};
  std::atomic<double> cpuFirst{-1}, cpuLast{0};
  std::atomic<long long> wallFirstNs{0}, wallLastNs{0};
  RunSettings settings;
  settings.port = kBenchPort;
  settings.payload = InfoJson(OwnRecord(kPanelRole, "v1.0.7", ""));
  // Must outlast the start-up pause, the sending and the final drain: for 10 s of sending that is
  // about 10.5 s against a limit of 12 s.
  settings.timeLimit = std::chrono::seconds(seconds + 2);
  settings.notify = [&](std::string_view sender, std::string_view payload) {
    EnterDatagram(table, sender, payload);
    const double cpu = ThreadCpuSeconds();
    const long long now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    // fetch_add returns the old count, so only the first datagram sets the baseline. Its own
    // handling and the listener's start-up are therefore left out of the CPU share.
    if (received.fetch_add(1) == 0) {
      cpuFirst = cpu;
      wallFirstNs = now;
    }
    cpuLast = cpu;
    wallLastNs = now;
  };
  // Declared after the table, counters and settings it uses, so its destructor joins the thread
  // before any of them is destroyed.
  std::jthread run([&](std::stop_token stop) {
    RunResult r = RunDiscovery(settings, stop);
    if (!r) std::fprintf(stderr, "run failed: %s\n", r.error().c_str());
  });
  // Gives the listener time to start before the first datagram is sent.
  std::this_thread::sleep_for(milliseconds(300));

  // The bridge's reader, once every 10 ms instead of once a second to get enough samples.
  Timings loaded;
  std::atomic<bool> sending{true};
  std::jthread reader([&] {
    std::size_t bytes = 0;
    while (sending) {
      loaded.micros.push_back(SnapshotAndEncodeMicros(table, bytes));
      std::this_thread::sleep_for(milliseconds(10));
    }
  });

  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kBenchPort);
  inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
  long sent = 0;
  const auto start = steady_clock::now();
  for (int round = 0; round < seconds; ++round) {
    for (int n = 0; n < agents; ++n) {
      // Spreads the agents evenly over each second, against absolute times so that delays do not
      // add up: of 1000 agents, number 250 in round 2 sends at 2.25 s.
      std::this_thread::sleep_until(start + std::chrono::seconds(round) +
                                    microseconds(1'000'000LL * n / agents));
      if (sendto(sockets[n], payloads[n].data(), payloads[n].size(), 0, reinterpret_cast<sockaddr*>(&group),
                 sizeof group) > 0) {
        ++sent;
      }
    }
  }
  // Lets the listener work through datagrams still queued before the totals are read.
  std::this_thread::sleep_for(milliseconds(200));
  sending = false;
  // The samples are a plain vector filled by the reader, so it must have ended before they are
  // printed.
  reader.join();
  for (int fd : sockets) close(fd);

  const double cpu = cpuLast - cpuFirst;
  const double wall = static_cast<double>(wallLastNs - wallFirstNs) / 1e9;
  const Snapshot s = table.Discovered();
  std::printf("datagrams: sent %ld, received %ld (own announcements included); table: %zu agents\n", sent,
              received.load(), s.count("orvane") ? s.at("orvane").size() : 0);
  // For example, 0.5 s of CPU over 10 s is 5% of a core, and with 10000 datagrams 50 us each.
  std::printf("listener CPU: %.3f s over %.2f s = %.2f%% of one core (%.1f us per datagram)\n", cpu, wall,
              wall > 0 ? 100.0 * cpu / wall : 0.0,
              received > 0 ? cpu * 1e6 / static_cast<double>(received) : 0.0);
  loaded.print("snapshot+encode, under load:");
  // Ends the run now instead of at its time limit; the thread is joined when main returns.
  run.request_stop();
  return 0;
}

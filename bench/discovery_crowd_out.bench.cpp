// A real agent that starts while spoofed agents crowd the panel's peer table.
// N senders (2100 by default, more than the table's 2048 entries) announce
// agent records from their own loop-back addresses (127.1.x.y) once a second;
// after a warm-up the demo agent starts and announces from 127.0.0.1. A bridge
// client follows the "discovery" envelopes of the panel's back end
// (everything but the window, in a child process). Prints how long after its
// start the agent was first listed, and in how many of the envelopes after
// that it was listed. Goal: listed within 15 s.
//
//   scripts/netns.sh build/bench_discovery_crowd_out [senders=2100] [warm-up seconds=20] [watch seconds=30]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/demo_agent.h"
#include "discovery/announcer.h"
#include "discovery/info.h"
#include "discovery_senders.h"
#include "panel_process.h"

using namespace std::chrono;
using namespace orvane;

namespace {

constexpr unsigned short kBridgePort = 20730;
constexpr unsigned short kDiscoveryPort = 9999;
constexpr const char* kRealAgentAddress = "127.0.0.1";

std::string SpoofedRecord(int n) {
  discovery::Info i = discovery::OwnRecord(discovery::kAgentRole, "2.4.0", "2025-01-02");
  i.Serial = "5f0c2a9e-0000-4000-8000-" + std::to_string(100000000000 + n);
  i.FriendlyName = "产线-" + std::to_string(n);
  return discovery::InfoJson(i);
}

struct Listing {
  std::size_t agents = 0;  // entries under "orvane"
  bool real = false;       // the demo agent among them
};

Listing Read(const boost::json::object& table) {
  Listing l;
  for (const auto* entry : bench::RoleEntries(table, discovery::kAgentRole)) {
    ++l.agents;
    const auto address = entry->find("address");
    if (address != entry->end() && address->value().is_string() &&
        address->value().as_string() == kRealAgentAddress)
      l.real = true;
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::InPrivateNetwork()) {
    std::fprintf(stderr, "opens sockets: run inside scripts/netns.sh\n");
    return 2;
  }
  const int count = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 10000) : 2100;
  const int warmUp = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 120) : 20;
  const int watch = argc > 3 ? std::clamp(std::atoi(argv[3]), 5, 120) : 30;
  bench::RaiseFileLimit();

  const pid_t panel = bench::StartPanelBackend(testing::FixtureToken());  // before any thread of ours
  if (!testing::WaitUntilConnectable(kBridgePort)) {
    std::fprintf(stderr, "the back end's bridge did not start\n");
    bench::StopPanelBackend(panel);
    return 1;
  }

  std::vector<std::string> records;
  for (int n = 0; n < count; ++n) records.push_back(SpoofedRecord(n));
  bench::LoopbackSenders senders(count, 1, kDiscoveryPort);
  if (senders.size() < count) std::fprintf(stderr, "only %d sender sockets\n", senders.size());
  const auto start = steady_clock::now();
  const auto end = start + seconds(warmUp + watch + 5);
  std::atomic<long> sent{0};
  std::jthread flood([&] {
    sent = senders.sendRounds(end, seconds(1), [&](int n) -> const std::string& { return records[n]; });
  });
  std::printf("%d spoofed agents announcing once a second; the demo agent starts after %d s\n",
              senders.size(), warmUp);
  std::fflush(stdout);
  std::this_thread::sleep_until(start + seconds(warmUp));

  bench::DiscoveryWatcher watcher(kBridgePort);
  if (!watcher.ok()) {
    std::fprintf(stderr, "no bridge client\n");
    bench::StopPanelBackend(panel);
    return 1;
  }
  const auto before = watcher.next(milliseconds(3000));
  if (before) std::printf("before the agent: %zu agents listed\n", Read(*before).agents);

  const auto cpuBefore = bench::ReadFigures(panel).cpuSeconds;
  const auto threadsBefore = bench::ThreadCpu(panel);
  const auto agentStart = steady_clock::now();
  testing::DemoAgent agent;
  if (agent.address().empty()) {
    std::fprintf(stderr, "the demo agent did not start\n");
    bench::StopPanelBackend(panel);
    return 1;
  }
  std::optional<double> firstListed;
  int after = 0, listed = 0;
  std::size_t fewest = SIZE_MAX, most = 0;
  while (steady_clock::now() < agentStart + seconds(watch)) {
    const auto table = watcher.next(milliseconds(3000));
    if (!table) break;
    const Listing l = Read(*table);
    fewest = std::min(fewest, l.agents);
    most = std::max(most, l.agents);
    if (l.real && !firstListed) firstListed = duration<double>(steady_clock::now() - agentStart).count();
    if (firstListed) {
      ++after;
      listed += l.real;
    }
  }
  if (firstListed) {
    std::printf("real agent first listed %.1f s after it started; listed in %d of %d envelopes since\n",
                *firstListed, listed, after);
  } else {
    std::printf("real agent NOT listed within %d s of its start\n", watch);
  }
  const double watched = duration<double>(steady_clock::now() - agentStart).count();
  std::printf("agents listed per envelope while watching: %zu to %zu; back end CPU %.1f%% of a core\n",
              fewest == SIZE_MAX ? 0 : fewest, most,
              100.0 * (bench::ReadFigures(panel).cpuSeconds - cpuBefore) / watched);
  for (const auto& [cpu, name] : bench::Busiest(threadsBefore, bench::ThreadCpu(panel), 3))
    std::printf("  %-24s %.1f%%\n", name.c_str(), 100.0 * cpu / watched);
  agent.stop();
  bench::StopPanelBackend(panel);
  flood.join();
  std::printf("spoofed datagrams sent: %ld\n", sent.load());
  return firstListed ? 0 : 1;
}

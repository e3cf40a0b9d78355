// The panel's resident memory under a flood of large discovery datagrams.
// N senders (1000 by default) on their own loop-back addresses (127.2.x.y)
// each send an agent record of about 64 KB, every text of it long, once per
// period, for long enough to span a few discovery runs. The panel's back end
// (everything but the window) runs in a child process; its resident memory
// is read from /proc before, during (the peak) and after the flood, and a
// bridge client counts the senders the peer table lists. Goal: under +30 MiB.
//
//   scripts/netns.sh build/bench_discovery_memory [senders=1000] [seconds=25] [period-ms=1000]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "discovery/info.h"
#include "discovery_senders.h"
#include "panel_process.h"

using namespace std::chrono;
using namespace orvane;

namespace {

constexpr unsigned short kBridgePort = 20730;
constexpr unsigned short kDiscoveryPort = 9999;
constexpr std::size_t kLargestPayload = 65507;

// An agent record whose nine texts share the largest UDP payload; each
// sender's differs, so that nothing of one can be shared with another.
std::string LargeRecord(int n) {
  const std::string tag = std::to_string(n) + "-";
  const std::string prefix = R"({"role":"orvane")";
  const std::string suffix = R"(,"started_on":"2025-03-04T09:15:27.1234567+08:00"})";
  const std::string keys[] = {"friendly_name", "uuid",     "version", "build_date",
                              "runtime",       "platform", "arch",    "mac"};
  std::size_t overhead = prefix.size() + suffix.size();
  for (const auto& key : keys) overhead += key.size() + 6;  // ,"key":"text"
  const std::size_t perText = (kLargestPayload - overhead) / std::size(keys);
  std::string out = prefix;
  for (const auto& key : keys) {
    std::string text = tag;
    while (text.size() + 3 <= perText) text += (text.size() % 7 == 0) ? "工" : "x";
    out += ",\"" + key + "\":\"" + text + "\"";
  }
  return out + suffix;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::InPrivateNetwork()) {
    std::fprintf(stderr, "opens sockets: run inside scripts/netns.sh\n");
    return 2;
  }
  const int count = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 5000) : 1000;
  const int floodSeconds = argc > 2 ? std::clamp(std::atoi(argv[2]), 5, 50) : 25;
  const int periodMs = argc > 3 ? std::clamp(std::atoi(argv[3]), 100, 10000) : 1000;
  bench::RaiseFileLimit();

  const pid_t panel = bench::StartPanelBackend(testing::FixtureToken());  // before any thread of ours
  if (!testing::WaitUntilConnectable(kBridgePort)) {
    std::fprintf(stderr, "the back end's bridge did not start\n");
    bench::StopPanelBackend(panel);
    return 1;
  }
  bench::DiscoveryWatcher watcher(kBridgePort);
  if (!watcher.ok()) {
    std::fprintf(stderr, "no bridge client\n");
    bench::StopPanelBackend(panel);
    return 1;
  }
  std::vector<std::string> records;
  for (int n = 0; n < count; ++n) records.push_back(LargeRecord(n));
  bench::LoopbackSenders senders(count, 2, kDiscoveryPort);
  std::this_thread::sleep_for(seconds(3));
  const double startRss = bench::ReadFigures(panel).rssMiB;
  std::printf("%d senders, %zu-byte records every %d ms for %d s; back end resident at start %.1f MiB\n",
              senders.size(), records.front().size(), periodMs, floodSeconds, startRss);
  std::fflush(stdout);

  std::atomic<bool> flooding{true};
  std::atomic<long> sent{0};
  std::jthread flood([&] {
    sent = senders.sendRounds(steady_clock::now() + seconds(floodSeconds), milliseconds(periodMs),
                              [&](int n) -> const std::string& { return records[n]; });
    flooding = false;
  });
  double peak = startRss;
  std::size_t mostListed = 0;
  int envelopes = 0;
  while (flooding) {
    if (const auto table = watcher.next(milliseconds(1500))) {
      ++envelopes;
      mostListed = std::max(mostListed, bench::RoleEntries(*table, "orvane").size());
    }
    peak = std::max(peak, bench::ReadFigures(panel).rssMiB);
  }
  flood.join();
  const double endRss = bench::ReadFigures(panel).rssMiB;
  // Past the end of the run that heard the flood and the expiry of its entries.
  const auto settle = steady_clock::now() + seconds(20);
  while (steady_clock::now() < settle) {
    (void)watcher.next(milliseconds(1500));
    peak = std::max(peak, bench::ReadFigures(panel).rssMiB);
  }
  const double settledRss = bench::ReadFigures(panel).rssMiB;
  std::printf(
      "datagrams sent: %ld; discovery envelopes during the flood: %d; most senders listed in one: %zu\n",
      sent.load(), envelopes, mostListed);
  std::printf(
      "resident: peak %.1f MiB (%+.1f), at the flood's end %.1f MiB (%+.1f), 20 s later %.1f MiB (%+.1f)\n",
      peak, peak - startRss, endRss, endRss - startRss, settledRss, settledRss - startRss);
  bench::StopPanelBackend(panel);
  return 0;
}

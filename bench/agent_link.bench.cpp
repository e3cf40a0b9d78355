// Agent link figures against the demo agent on loopback:
//  - log chunks per second into LogQueue (100-byte chunks) next to a bare
//    gRPC client reading the same stream, in the same run;
//  - CPU time of one stats cycle (the four calls and the readiness test);
//  - resident memory with the pollers running.
// Run: scripts/netns.sh build/bench_agent_link [seconds-per-rate-run]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "launcher/launcher.grpc.pb.h"
#include "rpc/pollers.h"

#include "../tests/support/demo_agent.h"

using namespace std::chrono;
using orvane::testing::DemoAgent;

namespace {

// Sums user and system time for the whole process, so work done on library threads counts too. The
// value only means something as a difference between two calls.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Walks the status file one line at a time: each pass reads the first word as the key, then drops
// the rest of the line. Returns -1 when no VmRSS line is found.
long RssKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string key; in >> key;) {
    if (key == "VmRSS:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
    // Without this skip the next read would take a value or unit for a key.
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

double RawRate(const std::string& address, seconds span) {
  auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  auto stub = launcher::Launcher::NewStub(channel);
  grpc::ClientContext context;
  auto reader = stub->GetLog(&context, google::protobuf::Empty());
  launcher::OrvaneLog chunk;
  std::uint64_t count = 0;
  const auto start = steady_clock::now();
  while (steady_clock::now() - start < span && reader->Read(&chunk)) ++count;
  // Read blocks, so the loop can end later than the span; dividing by the time that really passed
  // keeps the rate right.
  const double rate = double(count) / duration<double>(steady_clock::now() - start).count();
  // The stream may still be open here. Cancelling first lets Finish return instead of waiting for
  // the agent to end it.
  context.TryCancel();
  reader->Finish();
  return rate;
}

double LinkRate(const std::string& address, seconds span) {
  orvane::rpc::AgentLink link;
  (void)link.Connect(address);
  orvane::records::BoundedQueue<orvane::records::LogEntry> logs(orvane::records::kHandOffCapacity);
  orvane::rpc::Poller task = orvane::rpc::streamLogs(link, logs, milliseconds(1));
  logs.pop_for(seconds(5));  // the stream is open
  std::uint64_t count = 0;
  const auto start = steady_clock::now();
  while (steady_clock::now() - start < span) {
    if (logs.pop_for(milliseconds(100))) ++count;
  }
  return double(count) / duration<double>(steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const seconds span(argc > 1 ? std::atoi(argv[1]) : 3);
  DemoAgent agent({"--log-rate", "0", "--log-size", "100"});
  const std::string address = agent.address();
  if (address.empty()) {
    std::fprintf(stderr, "bench: the demo agent did not start (%s)\n",
                 orvane::testing::DemoAgentProgram().c_str());
    return 1;
  }

  std::printf("log stream, 100-byte chunks, %lld s per run\n", static_cast<long long>(span.count()));
  for (int round = 0; round < 2; ++round) {
    const double raw = RawRate(address, span);
    const double link = LinkRate(address, span);
    std::printf("  round %d: bare client %.0f chunks/s, agent link into LogQueue %.0f chunks/s (%.0f%%)\n",
                round + 1, raw, link, 100.0 * link / raw);
  }

  {
    orvane::rpc::AgentLink link;
    (void)link.Connect(address);
    orvane::testing::WaitUntil([&] { return orvane::rpc::IsReady(link.CurrentAgent()); }, seconds(5));
    // The stats loop with no pause between cycles: each snapshot is one
    // cycle's four calls, as the loop makes them.
    orvane::records::BoundedQueue<orvane::records::OrvaneStats> out(orvane::records::kHandOffCapacity);
    orvane::rpc::Poller stats = orvane::rpc::statsLoop(link, out, "v", "", milliseconds(0));
    for (int i = 0; i < 20; ++i) out.pop_for(seconds(5));  // warm up
    const int cycles = 500;
    const double cpu0 = CpuSeconds();
    const auto wall0 = steady_clock::now();
    int full = 0;
    for (int i = 0; i < cycles; ++i) {
      auto s = out.pop_for(seconds(5));
      full += s && s->Config != nullptr;
    }
    const double cpu = CpuSeconds() - cpu0;
    const double wall = duration<double>(steady_clock::now() - wall0).count();
    std::printf(
        "stats cycle: %.0f us CPU (panel side, all threads), %.0f us wall, %d/%d complete snapshots\n",
        1e6 * cpu / cycles, 1e6 * wall / cycles, full, cycles);
  }

  {
    DemoAgent quiet;
    const std::string normal = quiet.address();
    const long before = RssKiB();
    orvane::rpc::AgentLink link;
    (void)link.Connect(normal);
    orvane::records::HandOffQueues queues;
    orvane::rpc::Pollers pollers(link, queues, "v1.0.7", "");
    std::jthread drain([&](std::stop_token st) {
      while (!st.stop_requested()) {
        queues.stats.pop_for(milliseconds(10));
        queues.logs.try_pop();
        queues.vnodeConfigs.try_pop();
      }
    });
    std::this_thread::sleep_for(seconds(5));
    const long during = RssKiB();
    std::printf("resident memory: %ld KiB before the pollers, %ld KiB after 5 s of polling (+%ld KiB)\n",
                before, during, during - before);
  }
  return 0;
}

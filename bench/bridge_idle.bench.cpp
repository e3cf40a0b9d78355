// CPU of the whole back end while idle: the program's own app::Backend
// (bridge, pollers at 2 Hz, discovery) against one demo agent, with one
// WebSocket client reading everything.
//
//   scripts/netns.sh build/bench_bridge_idle [seconds] [demo-agent]
//   (run from the repository root; the agent defaults to build/orvane-demo-agent)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>
#include <sstream>
#include <string>
#include <thread>

#include "../tests/support/process.h"
#include "../tests/web/raw_conn.h"
#include "app/backend.h"
#include "app/process_setup.h"
#include "log/logger.h"
#include "rpc/agent_link.h"
#include "web/bridge_token.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Works for any CPU clock: the whole process, the calling thread or another thread by its id. A
// failed read leaves the zeroed struct and yields 0.
double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// User plus system time of another process, in seconds. The name in parentheses may itself contain
// spaces or parentheses, so parsing starts after the last ")", where the third field begins.
double processCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    fields >> f;
    if (i == 14) utime = std::stoul(f);
    if (i == 15) stime = std::stoul(f);
  }
  // The kernel counts these fields in clock ticks: at 100 ticks per second, 250 + 50 ticks are 3.0
  // s.
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// CPU seconds of every thread of this process, by thread id, with its name.
std::map<std::string, std::pair<std::string, double>> threadCpu() {
  std::map<std::string, std::pair<std::string, double>> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto open = text.find('('), close = text.rfind(')');
    // A thread can end between the listing and this read, which leaves the text empty; it is
    // skipped.
    if (open == std::string::npos || close == std::string::npos) continue;
    // The kernel's per-thread CPU clock of another thread of this process.
    pid_t tid = std::stoi(entry.path().filename());
    // Linux packs the inverted thread id above three low bits, where 6 selects the per-thread
    // scheduler clock. For id 1000, ~1000 is -1001, shifted it is -8008, and with the 6 it becomes
    // -8002. This clock has nanosecond units, fine enough for nearly idle threads, unlike the
    // ticks in the stat file.
    clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    // Keyed by thread id because several threads may share a name.
    out[entry.path().filename()] = {text.substr(open + 1, close - open - 1), cpuSeconds(clock)};
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;
  double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  std::string agentPath = argc > 2 ? argv[2] : "build/orvane-demo-agent";
  // Ended by hand before the exit below, which runs no destructors.
  std::optional<testing::Process> agent(
      std::in_place, std::vector<std::string>{agentPath, "--address", "127.0.0.1:10101", "--quiet"});
  // The agent has to accept connections before the back end starts, so the measurement does not
  // cover time spent without an agent.
  if (!testing::WaitUntilConnectable(10101)) {
    std::fprintf(stderr, "the demo agent did not start (%s)\n", agentPath.c_str());
    return 1;
  }
  int devnull = ::open("/dev/null", O_WRONLY);
  app::PrepareProcess();
  // Kept in a local of its own because the client thread presents the same token after the options
  // have been moved away.
  const std::string token = web::GenerateBridgeToken();
  app::BackendOptions options;
  options.logFd = devnull;
  options.bridge.token = token;
  options.bridge.requestLogFd = devnull;
  auto started = app::Backend::Start(std::move(options));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  if (!testing::WaitUntilConnectable(20730)) return 1;

  std::atomic<long> envelopes{0};
  // Written by the client thread and read by the main thread, which subtracts it from the process
  // total.
  std::atomic<double> clientCpu{0};
  std::atomic<bool> done{false};
  std::thread client([&] {
    net::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), 20730));
    ws.set_option(websocket::stream_base::decorator([&token](websocket::request_type& req) {
      req.set(beast::http::field::sec_websocket_protocol, web::BridgeProtocol(token));
    }));
    ws.handshake("127.0.0.1:20730", "/ws");
    beast::flat_buffer buffer;
    // Read on the client thread after the handshake, so the cost of connecting is left out.
    double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    while (!done) {
      beast::error_code ec;
      ws.read(buffer, ec);
      if (ec) break;
      buffer.consume(buffer.size());
      ++envelopes;
      // Published after every envelope, so the main thread sees a figure that is at most one read
      // behind.
      clientCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // settle
  // All baselines are taken after the settling time, so start-up work does not count as idle cost.
  double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), client0 = clientCpu;
  double agent0 = processCpu(agent->pid());
  long env0 = envelopes;
  auto threads0 = threadCpu();
  auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  // The client runs inside this process and must be taken out: 0.30 s in total less 0.05 s for the
  // client leaves 0.25 s, or 1.25% of a core over 20 s. The demo agent is a process of its own and
  // is not in the total.
  double backend = (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) - (clientCpu - client0);
  double agentCpu = processCpu(agent->pid()) - agent0;
  std::fprintf(stderr,
               "idle back end over %.1f s: %.3f%% of one core (%.1f ms CPU), %ld envelopes to the client; "
               "demo agent %.3f%%\n",
               wall, 100.0 * backend / wall, backend * 1000.0, envelopes - env0, 100.0 * agentCpu / wall);
  // Where it went, by thread.
  std::vector<std::pair<double, std::string>> busiest;
  for (const auto& [tid, named] : threadCpu()) {
    // A thread that began during the window has no earlier reading, so all its time counts.
    // Threads that ended in the meantime do not appear.
    double before = threads0.count(tid) ? threads0[tid].second : 0.0;
    if (named.second - before > 0)
      busiest.emplace_back(named.second - before, named.first + " (" + tid + ")");
  }
  // Sorting through reverse iterators puts the largest CPU time first; the loop below prints at
  // most eight.
  std::sort(busiest.rbegin(), busiest.rend());
  for (std::size_t i = 0; i < busiest.size() && i < 8; ++i) {
    std::fprintf(stderr, "  %7.1f ms  %s\n", busiest[i].first * 1000.0, busiest[i].second.c_str());
  }
  // Every thread of this process by name (the client's is the benchmark's own).
  std::map<std::string, int> names;
  // Groups the threads by name, so a pool shows up as one entry with its count.
  for (const auto& [tid, named] : threadCpu()) ++names[named.first];
  std::fprintf(stderr, "threads (%zu):", threadCpu().size());
  for (const auto& [name, count] : names)
    std::fprintf(stderr, " %s%s", name.c_str(), count > 1 ? (" x" + std::to_string(count)).c_str() : "");
  std::fprintf(stderr, "\n");
  agent.reset();
  // Exits without flushing stdio, which loses nothing here because the results went to unbuffered
  // standard error.
  std::_Exit(0);  // the program never stops its back end either
}

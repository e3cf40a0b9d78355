// The whole bridge path under load, next to two minimal Node `ws` back ends
// fed by the same demo agent in the same run:
//   bridge:   agent GetLog stream → pollers → LogQueue → fan-in → hub
//             → client queues → sockets → readers
//   node:     agent GetLog stream (@grpc/grpc-js, in the Node process) → `ws`
//             → sockets → readers
//   node-hub: agent GetLog stream → a C++ feeder process → the hub's stdin
//             → `ws` → sockets → readers
//
//   scripts/netns.sh build/bench_bridge_path [seconds-per-run=30] [hub.js] [grpc-hub.js]
//   (from the repository root; the Node sides default to bench/bridge_compare_hub.js
//   and bench/bridge_compare_grpc_hub.js)
//
// Each side serves from its own process, so its CPU time is exactly what
// delivering costs. Printed per case and side: chunks delivered per second
// (over all clients), CPU per delivered chunk, p50/p99 delay from the agent's
// stamp to the reader, and clients dropped or chunks lost.
//
// Contended, as a page would see it: the eight readers in a Node process of
// their own on the same cores (a browser's WebSocket client costs CPU too),
// fed at 8 x 5,000 chunks/s, against the bridge and against "node":
//   scripts/netns.sh build/bench_bridge_path --node-readers [seconds=30] [readers.js] [grpc-hub.js]
// Printed per side: chunks offered (the agent's rate times the readers) and
// delivered per second, delivered / offered, p50/p99 delay, the CPU of the
// serving process and of the readers' process, readers dropped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <boost/json.hpp>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/demo_agent.h"
#include "../tests/web/log_reader.h"
#include "launcher/launcher.grpc.pb.h"
#include "log/logger.h"
#include "rpc/agent_link.h"
#include "rpc/pollers.h"
#include "web/server.h"

extern char** environ;

namespace {

using namespace orvane;
using namespace std::chrono_literals;

// ---- the two serving modes (child processes) ----

// The bridge runs in its own process, so it takes the measuring side's token:
// the readers present that one.
int serveBridge(unsigned short port, const std::string& agent, const std::string& token) {
  int devnull = ::open("/dev/null", O_WRONLY);
  log::Default().SetOutput(devnull);
  static records::HandOffQueues queues;
  static rpc::AgentLink link;
  if (!link.Connect(agent).ok()) return 1;
  web::ServerOptions options;
  options.token = token;
  options.port = port;
  options.queues = &queues;
  options.agent = web::LinkPort(link);
  options.requestLogFd = devnull;
  options.fanIn.discovered = [] { return discovery::Snapshot{}; };
  web::Server server(options);
  if (auto listening = server.Listen(); !listening.ok()) {
    std::fprintf(stderr, "%s\n", listening.error().c_str());
    return 1;
  }
  rpc::Pollers pollers(link, queues, "v1.0.7", "");
  // ORVANE_BENCH_QUEUE_SAMPLES=1: once a second, the log queue's depth
  // (sampled every millisecond) on standard error, to see where chunks wait.
  std::jthread sampler;
  if (const char* on = std::getenv("ORVANE_BENCH_QUEUE_SAMPLES"); on != nullptr && *on == '1') {
    sampler = std::jthread([](std::stop_token stop) {
      std::vector<std::size_t> depths;
      auto next = std::chrono::steady_clock::now() + 1s;
      while (!stop.stop_requested()) {
        depths.push_back(queues.logs.size());
        std::this_thread::sleep_for(1ms);
        if (std::chrono::steady_clock::now() < next) continue;
        std::sort(depths.begin(), depths.end());
        std::fprintf(stderr, "log queue depth: p50 %zu p99 %zu max %zu (%zu samples)\n",
                     depths[depths.size() / 2], depths[depths.size() * 99 / 100], depths.back(),
                     depths.size());
        depths.clear();
        next += 1s;
      }
    });
  }
  std::printf("ready\n");
  std::fflush(stdout);
  text::Status served = server.Run();
  if (!served) std::fprintf(stderr, "%s\n", served.error().c_str());
  std::_Exit(served ? 0 : 1);
}

// Writes "log<TAB>content" lines of the agent's stream to standard output.
int feedNode(const std::string& agent) {
  auto channel = grpc::CreateChannel(agent, grpc::InsecureChannelCredentials());
  auto stub = launcher::Launcher::NewStub(channel);
  std::string out;
  while (true) {
    grpc::ClientContext context;
    google::protobuf::Empty empty;
    auto reader = stub->GetLog(&context, empty);
    launcher::OrvaneLog chunk;
    while (reader->Read(&chunk)) {
      out = "log\t" + chunk.content() + "\n";
      const char* p = out.data();
      std::size_t left = out.size();
      while (left > 0) {
        ssize_t n = ::write(1, p, left);
        if (n <= 0) std::_Exit(0);
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    reader->Finish();
    std::this_thread::sleep_for(10ms);
  }
}

// ---- the measuring side ----

pid_t spawn(std::vector<std::string> argv, int stdinFd, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i < text.size(); ++i) {
    if (text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // utime and stime are fields 14 and 15 (1-based), 12 and 13 after the name.
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

unsigned short freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

struct Side {
  std::string name;
  unsigned short port;
  std::vector<pid_t> cpuOf;  // processes whose CPU counts for this side
};

struct Figures {
  double deliveredPerSecond = 0;
  double cpuMicrosPerChunk = 0;
  double cpuShare = 0;              // of one core
  double allCpuMicrosPerChunk = 0;  // every process of the side (Node: with its feeder)
  double p50ms = 0, p99ms = 0;
  int dropped = 0;
  int faults = 0;
};

Figures measure(const Side& side, std::size_t clients, double seconds) {
  std::vector<std::unique_ptr<testing::LogReader>> readers;
  for (std::size_t i = 0; i < clients; ++i) {
    readers.push_back(std::make_unique<testing::LogReader>(side.port, 0, true, /*anyStart=*/true));
  }
  std::this_thread::sleep_for(2s);  // settle: every reader is in the stream
  auto cpu = [&] { return cpuSeconds(side.cpuOf.front()); };
  auto allCpu = [&] {
    double s = 0;
    for (pid_t p : side.cpuOf) s += cpuSeconds(p);
    return s;
  };
  auto delivered = [&] {
    std::uint64_t n = 0;
    for (auto& r : readers) n += r->chunks();
    return n;
  };
  for (auto& r : readers) r->KeepDelays(true);
  double cpu0 = cpu(), all0 = allCpu();
  std::uint64_t n0 = delivered();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double cpu1 = cpu(), all1 = allCpu();
  std::uint64_t n1 = delivered();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (auto& r : readers) r->KeepDelays(false);
  Figures f;
  for (auto& r : readers) {
    f.dropped += r->ended() ? 1 : 0;
    f.faults += r->fault().empty() ? 0 : 1;
  }
  std::vector<std::int64_t> all;
  for (auto& r : readers) {
    r->Stop();
    all.insert(all.end(), r->delays().begin(), r->delays().end());
  }
  std::sort(all.begin(), all.end());
  f.deliveredPerSecond = static_cast<double>(n1 - n0) / elapsed;
  f.cpuShare = (cpu1 - cpu0) / elapsed;
  f.cpuMicrosPerChunk = n1 > n0 ? (cpu1 - cpu0) * 1e6 / static_cast<double>(n1 - n0) : 0;
  f.allCpuMicrosPerChunk = n1 > n0 ? (all1 - all0) * 1e6 / static_cast<double>(n1 - n0) : 0;
  if (!all.empty()) {
    f.p50ms = all[all.size() / 2] / 1e6;
    f.p99ms = all[all.size() * 99 / 100] / 1e6;
  }
  return f;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Waits until something accepts connections on the port.
bool listening(unsigned short port) {
  return testing::WaitUntil(
      [&] {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket s(io);
        boost::beast::error_code ec;
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        return !ec;
      },
      10s);
}

// Starts the bridge in a process of its own; its port, or 0.
pid_t startBridge(const std::string& self, const std::string& agent, unsigned short& port) {
  port = freePort();
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t bridge = spawn({self, "--serve", std::to_string(port), agent, testing::FixtureToken()}, -1, ready[1]);
  ::close(ready[1]);
  char buf[16];
  if (bridge > 0 && ::read(ready[0], buf, sizeof buf) <= 0) {
    stop(bridge);
    bridge = -1;
  }
  ::close(ready[0]);
  return bridge;
}

// ---- the contended mode: the readers in a Node process of their own ----

struct ContendedFigures {
  bool ok = false;
  double offeredPerSecond = 0;
  double deliveredPerSecond = 0;
  double serverCpuShare = 0;   // of one core
  double readersCpuShare = 0;  // of one core
  double p50ms = 0, p99ms = 0;
  int dropped = 0;
  int faults = 0;
};

ContendedFigures measureFromNode(const std::string& readersScript, pid_t server, unsigned short port,
                                 std::size_t clients, int rate, double seconds) {
  ContendedFigures f;
  int out[2];
  if (::pipe(out) != 0) return f;
  pid_t readers = spawn({"node", readersScript, std::to_string(port), std::to_string(clients),
                         web::BridgeProtocol(testing::FixtureToken()), "2", std::to_string(seconds)},
                        -1, out[1]);
  ::close(out[1]);
  FILE* lines = ::fdopen(out[0], "r");
  if (readers <= 0 || lines == nullptr) {
    if (lines != nullptr) std::fclose(lines);
    stop(readers);
    return f;
  }
  char line[4096];
  double server0 = 0, readers0 = 0, server1 = 0, readers1 = 0;
  auto t0 = std::chrono::steady_clock::now(), t1 = t0;
  while (std::fgets(line, sizeof line, lines) != nullptr) {
    if (std::strncmp(line, "measuring", 9) == 0) {
      server0 = cpuSeconds(server);
      readers0 = cpuSeconds(readers);
      t0 = std::chrono::steady_clock::now();
      continue;
    }
    server1 = cpuSeconds(server);
    readers1 = cpuSeconds(readers);
    t1 = std::chrono::steady_clock::now();
    boost::json::error_code ec;
    auto v = boost::json::parse(line, ec);
    if (ec || !v.is_object()) break;
    const auto& o = v.as_object();
    auto number = [&](const char* key) { return o.contains(key) ? o.at(key).to_number<double>() : 0.0; };
    const double measured = number("seconds");
    const double elapsed = std::chrono::duration<double>(t1 - t0).count();
    f.ok = measured > 0 && elapsed > 0;
    f.offeredPerSecond = static_cast<double>(clients) * rate;
    f.deliveredPerSecond = f.ok ? number("chunks") / measured : 0;
    f.serverCpuShare = f.ok ? (server1 - server0) / elapsed : 0;
    f.readersCpuShare = f.ok ? (readers1 - readers0) / elapsed : 0;
    f.p50ms = number("p50ms");
    f.p99ms = number("p99ms");
    f.dropped = static_cast<int>(number("dropped"));
    f.faults = static_cast<int>(number("faults"));
    break;
  }
  std::fclose(lines);
  ::waitpid(readers, nullptr, 0);
  return f;
}

int runContended(const std::string& self, double seconds, const std::string& readersScript,
                 const std::string& wholeScript) {
  constexpr std::size_t kClients = 8;
  constexpr int kRate = 5000;
  testing::DemoAgent agent({"--log-rate", std::to_string(kRate), "--log-burst", "50", "--log-stamp"});
  if (agent.address().empty()) {
    std::fprintf(stderr, "the demo agent did not start\n");
    return 1;
  }
  std::printf("readers in a Node process of their own, %zu x %d/s, %.0f s per side\n", kClients, kRate,
              seconds);
  std::printf("%-7s | %10s %11s %10s | %8s %8s | %9s %10s | %7s\n", "side", "offered/s", "delivered/s",
              "delivered", "p50 ms", "p99 ms", "server %", "readers %", "dropped");
  auto row = [&](const char* side, const ContendedFigures& f) {
    if (!f.ok) {
      std::printf("%-7s | not measured (did the readers' Node process start?)\n", side);
      return;
    }
    std::printf("%-7s | %10.0f %11.0f %9.1f%% | %8.1f %8.1f | %8.1f%% %9.1f%% | %7d%s\n", side,
                f.offeredPerSecond, f.deliveredPerSecond, 100 * f.deliveredPerSecond / f.offeredPerSecond,
                f.p50ms, f.p99ms, 100 * f.serverCpuShare, 100 * f.readersCpuShare, f.dropped,
                f.faults ? "  (chunks lost or out of order)" : "");
    std::fflush(stdout);
  };
  unsigned short bridgePort = 0;
  pid_t bridge = startBridge(self, agent.address(), bridgePort);
  if (bridge < 0) {
    std::fprintf(stderr, "the bridge did not start\n");
    return 1;
  }
  row("bridge", measureFromNode(readersScript, bridge, bridgePort, kClients, kRate, seconds));
  stop(bridge);

  unsigned short wholePort = freePort();
  pid_t whole = spawn({"node", wholeScript, std::to_string(wholePort), agent.address()}, -1, -1);
  ContendedFigures node;
  if (whole > 0 && listening(wholePort)) {
    node = measureFromNode(readersScript, whole, wholePort, kClients, kRate, seconds);
  }
  stop(whole);
  row("node", node);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 5 && std::strcmp(argv[1], "--serve") == 0)
    return serveBridge(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc >= 3 && std::strcmp(argv[1], "--feed") == 0) return feedNode(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--node-readers") == 0) {
    char exe[4096];
    ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string self = len > 0 ? std::string(exe, static_cast<std::size_t>(len)) : "/proc/self/exe";
    return runContended(self, argc > 2 ? std::atof(argv[2]) : 30.0,
                        argc > 3 ? argv[3] : "bench/bridge_compare_readers.js",
                        argc > 4 ? argv[4] : "bench/bridge_compare_grpc_hub.js");
  }
  double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  std::string script = argc > 2 ? argv[2] : "bench/bridge_compare_hub.js";
  std::string wholeScript = argc > 3 ? argv[3] : "bench/bridge_compare_grpc_hub.js";
  std::string self = "/proc/self/exe";
  char exe[4096];
  ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len > 0) self.assign(exe, static_cast<std::size_t>(len));

  std::printf("%-16s %-9s | %12s %10s %8s %9s %9s %8s\n", "case", "side", "chunks/s", "CPU us/ch", "CPU %",
              "p50 ms", "p99 ms", "dropped");
  struct Case {
    std::size_t clients;
    int rate;
  };
  for (Case c : {Case{8, 5000}, Case{2, 20000}}) {
    testing::DemoAgent agent({"--log-rate", std::to_string(c.rate), "--log-burst", "50", "--log-stamp"});
    if (agent.address().empty()) {
      std::fprintf(stderr, "the demo agent did not start\n");
      return 1;
    }
    std::string label = std::to_string(c.clients) + " x " + std::to_string(c.rate) + "/s";

    // Ours.
    unsigned short bridgePort = 0;
    pid_t bridge = startBridge(self, agent.address(), bridgePort);
    if (bridge < 0) {
      std::fprintf(stderr, "the bridge did not start\n");
      return 1;
    }
    Figures ours = measure({"bridge", bridgePort, {bridge}}, c.clients, seconds);
    stop(bridge);

    // Node doing the whole job in one process: its own gRPC client of the
    // agent, the same envelope, `ws`.
    unsigned short wholePort = freePort();
    pid_t whole = spawn({"node", wholeScript, std::to_string(wholePort), agent.address()}, -1, -1);
    Figures nodeWhole;
    const bool haveWhole = whole > 0 && listening(wholePort);
    if (haveWhole) nodeWhole = measure({"node", wholePort, {whole}}, c.clients, seconds);
    stop(whole);

    // Node's hub alone, fed over a pipe by a C++ process that reads the
    // agent's stream: the least a Node back end could cost.
    unsigned short nodePort = freePort();
    int feed[2];
    if (::pipe(feed) != 0) return 1;
    pid_t feeder = spawn({self, "--feed", agent.address()}, -1, feed[1]);
    pid_t node = spawn({"node", script, std::to_string(nodePort)}, feed[0], -1);
    ::close(feed[0]);
    ::close(feed[1]);
    Figures hubOnly;
    const bool haveHub = node > 0 && listening(nodePort);
    if (haveHub) hubOnly = measure({"node", nodePort, {node, feeder}}, c.clients, seconds);
    stop(node);
    stop(feeder);

    auto row = [&](const char* side, const Figures& f) {
      std::printf("%-16s %-9s | %12.0f %10.2f %7.1f%% %9.1f %9.1f %8d%s\n", label.c_str(), side,
                  f.deliveredPerSecond, f.cpuMicrosPerChunk, f.cpuShare * 100, f.p50ms, f.p99ms, f.dropped,
                  f.faults ? "  (chunks lost or out of order)" : "");
    };
    auto ratio = [&](double theirs) {
      return ours.cpuMicrosPerChunk > 0 ? theirs / ours.cpuMicrosPerChunk : 0;
    };
    row("bridge", ours);
    if (haveWhole) row("node", nodeWhole);
    if (haveHub) row("node-hub", hubOnly);
    if (!haveWhole || !haveHub)
      std::printf("%-16s a Node side did not start (is node installed? frontend/node_modules?)\n",
                  label.c_str());
    // The bridge's figure includes receiving the agent's stream (gRPC and
    // protobuf); so does "node". For "node-hub" that work is the feeder's:
    // shown without it and with it.
    std::printf(
        "%-16s %-9s | CPU per chunk, node / bridge: %.2f; node-hub / bridge: %.2f (with its feeder "
        "%.2f us: %.2f); p99 ms: bridge %.1f, node %.1f, node-hub %.1f\n",
        label.c_str(), "", ratio(nodeWhole.cpuMicrosPerChunk), ratio(hubOnly.cpuMicrosPerChunk),
        hubOnly.allCpuMicrosPerChunk, ratio(hubOnly.allCpuMicrosPerChunk), ours.p99ms, nodeWhole.p99ms,
        hubOnly.p99ms);
    std::fflush(stdout);
  }
  return 0;
}

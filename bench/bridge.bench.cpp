// Throughput and latency of the bridge from StatsQueue/LogQueue to 1, 8 and
// 64 WebSocket clients, next to a minimal Node broadcast hub fed with the
// same items; then the memory each idle client costs the bridge.
//
//   scripts/netns.sh build/bench_bridge [seconds-per-run] [comparison-hub.js]
//   (run from the repository root; the hub defaults to bench/bridge_compare_hub.js)
//
// Each envelope carries "@S<seq>T<ns>@" so that every client can time it. At
// most kWindow envelopes are in flight (sent but not yet at the slowest
// client), below the per-client queue of 256, so no client is dropped.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/web/raw_conn.h"
#include "log/logger.h"
#include "web/server.h"

// Passed to posix_spawnp so that the Node hub inherits this process's environment.
extern char** environ;

namespace {

using namespace orvane;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// pump() stops sending once this many envelopes are missing at the slowest client. It must stay
// below the per-client queue of 256: a dropped client would stop counting, and the window is
// measured by its count.
constexpr std::size_t kWindow = 128;

// Both the stamp and the arrival time come from this clock in this one process, for the Node hub
// as well, so their difference is a true delay.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A marker the clients find in any envelope text, escaped or not.
std::string marker(std::uint64_t seq) {
  // Sequence 42 stamped at 1234567 ns gives "@S42T1234567@". There is no quote or backslash in it,
  // so JSON escaping leaves it intact.
  return "@S" + std::to_string(seq) + "T" + std::to_string(nowNs()) + "@";
}

// One WebSocket client that reads in an endless chain. The pending handler holds a shared pointer
// to the reader, so it must be created through make_shared and lives at least until its last read
// completes.
struct Reader : std::enable_shared_from_this<Reader> {
  explicit Reader(net::io_context& io) : ws(io) {}
  websocket::stream<tcp::socket> ws;
  beast::flat_buffer buffer;
  std::atomic<std::uint64_t> received{0};
  std::vector<std::int64_t> latencies;  // ns, touched only on the client thread until the run ends
  std::atomic<bool> collecting{false};

  void read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // An error, such as the socket being closed at the end of a run, ends the chain because no
      // new read is started.
      if (ec) return;
      std::string_view text(static_cast<const char*>(self->buffer.data().data()), self->buffer.size());
      auto at = text.find("@S");
      // Only envelopes that carry a marker count, so other messages from the server cannot open
      // the send window.
      if (at != std::string_view::npos) {
        // Only digits stand between "@S" and the separator, so the first T found is the right one.
        // The number parse then stops at the closing "@".
        auto t = text.find('T', at);
        std::int64_t sent = std::strtoll(text.data() + t + 1, nullptr, 10);
        // Latencies are kept for the timed part alone, while the received count below runs through
        // the warm-up too because the window depends on it.
        if (self->collecting) self->latencies.push_back(nowNs() - sent);
        self->received.fetch_add(1, std::memory_order_relaxed);
      }
      // The next read appends to this buffer, so the old message has to go first or the search
      // would find its marker again. Starting the read last keeps one read pending at a time, as
      // Beast requires.
      self->buffer.consume(self->buffer.size());
      self->read();
    });
  }
};

// Item feeds: the bridge's own queues, or the Node hub's standard input.
struct Feed {
  virtual ~Feed() = default;
  virtual void log(std::uint64_t seq) = 0;
  virtual void stats(std::uint64_t seq) = 0;
};

std::shared_ptr<launcher::SystemStats> sampleSystem() {
  auto s = std::make_shared<launcher::SystemStats>();
  s->set_cpu_model("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  s->set_core_count(12);
  s->set_avg_load1(0.52);
  s->set_total_memory(16ULL << 30);
  s->set_used_memory(5ULL << 30);
  s->set_used_memory_percent(31.25);
  return s;
}

std::shared_ptr<launcher::OrvaneConfig> sampleConfig() {
  auto c = std::make_shared<launcher::OrvaneConfig>();
  c->set_uuid("5f0c8a2e-2b7a-4d1c-9c43-6d2b1f7e9a10");
  c->set_mq_address("mq.example.invalid");
  c->set_mq_port("8883");
  c->set_vnc_port(5900);
  c->set_friendly_name("工位 12");
  return c;
}

// Builds new System and Config objects for each envelope and puts the marker in AppVersion, where
// the readers find it in the serialized text. Both feeds use it, so the two sides carry the same
// stats content.
records::OrvaneStats sampleStats(std::uint64_t seq) {
  records::OrvaneStats s;
  s.Connected = true;
  s.AppVersion = marker(seq);
  s.System = sampleSystem();
  s.Config = sampleConfig();
  return s;
}

// Padding that gives every log line a realistic length beyond its marker; both feeds add the same
// amount.
const std::string kLogPad(160, 'x');

// Pushes straight into the queues the server drains, so the measured path starts at the hand-off
// and involves no agent.
struct BridgeFeed : Feed {
  explicit BridgeFeed(records::HandOffQueues& q) : queues(q) {}
  records::HandOffQueues& queues;
  void log(std::uint64_t seq) override {
    auto entry = std::make_shared<launcher::OrvaneLog>();
    entry->set_content(marker(seq) + " INFO agent: " + kLogPad);
    queues.logs.push(std::move(entry));
  }
  void stats(std::uint64_t seq) override { queues.stats.push(sampleStats(seq)); }
};

struct NodeFeed : Feed {
  explicit NodeFeed(int fd) : fd(fd) {}
  int fd;
  // Loops because a pipe may take only part of a line. When the pipe is full the call blocks,
  // which slows the sender to the hub's pace. An error gives up the rest of the line.
  void write(const std::string& line) {
    std::size_t off = 0;
    while (off < line.size()) {
      ssize_t n = ::write(fd, line.data() + off, line.size() - off);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  // The hub's input is one item per line: a kind, a tab and the text, so the content itself must
  // hold no newline.
  void log(std::uint64_t seq) override { write("log\t" + marker(seq) + " INFO agent: " + kLogPad + "\n"); }
  void stats(std::uint64_t seq) override { write("stats\t" + sampleStats(seq).ToJson().value_or("") + "\n"); }
};

struct RunResult {
  double perSecond = 0;
  double p50us = 0, p99us = 0;
};

// Connects the clients, warms up, then sends through the feed for the given time and returns rate
// and delays. The calling thread sends while one extra thread runs all the readers, so the clients
// share a single thread whatever their number.
RunResult measure(unsigned short port, std::size_t clients, Feed& feed, bool stats, double seconds) {
  net::io_context io;
  std::vector<std::shared_ptr<Reader>> readers;
  for (std::size_t i = 0; i < clients; ++i) {
    auto r = std::make_shared<Reader>(io);
    r->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // The bridge's token (the comparison hub takes any subprotocol offered).
    r->ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::sec_websocket_protocol, web::BridgeProtocol(testing::FixtureToken()));
    }));
    // Connecting and upgrading are done synchronously before the client thread exists; read() only
    // queues work for it.
    r->ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    r->read();
    readers.push_back(r);
  }
  // Keeps io.run() from returning when no read happens to be pending, until the guard is reset
  // after the timed part.
  auto work = net::make_work_guard(io);
  std::thread clientThread([&] { io.run(); });
  // Gives the server time to take on all the clients, since the window assumes that each reader
  // gets every envelope from the first one on.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The slowest reader decides: with counts of 130, 128 and 140 the result is 128.
  auto minReceived = [&] {
    std::uint64_t m = UINT64_MAX;
    for (auto& r : readers) m = std::min<std::uint64_t>(m, r->received.load(std::memory_order_relaxed));
    return m;
  };
  // Warm up, then the timed part.
  std::uint64_t sent = 0;
  // Sends until the deadline, then waits until the slowest reader has everything, so each call
  // ends with nothing in flight.
  auto pump = [&](Clock::time_point until) {
    while (Clock::now() < until) {
      // With 500 sent and the slowest reader at 372, 128 are in flight and the sender sleeps; at
      // 373 the next one goes out.
      if (sent - minReceived() >= kWindow) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        continue;
      }
      if (stats)
        feed.stats(sent);
      else
        feed.log(sent);
      ++sent;
    }
    while (minReceived() < sent) std::this_thread::sleep_for(std::chrono::microseconds(50));
  };
  pump(Clock::now() + std::chrono::milliseconds(300));
  // The warm-up has fully drained by now, so no delay from it gets into the samples.
  for (auto& r : readers) r->collecting = true;
  std::uint64_t base = sent;
  auto start = Clock::now();
  pump(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  // Includes the final drain, so every envelope in the rate has reached every client.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& r : readers) r->collecting = false;
  work.reset();
  for (auto& r : readers) {
    beast::error_code ignored;
    r->ws.next_layer().close(ignored);
  }
  io.stop();
  // The join ends all access by the client thread, which is what makes the plain latency vectors
  // readable from here.
  clientThread.join();
  std::vector<std::int64_t> all;
  for (auto& r : readers) all.insert(all.end(), r->latencies.begin(), r->latencies.end());
  std::sort(all.begin(), all.end());
  RunResult out;
  // Counts envelopes sent, not deliveries: 30,000 sent in 3 s is 10,000 per second with 1 client
  // and with 64.
  out.perSecond = static_cast<double>(sent - base) / elapsed;
  if (!all.empty()) {
    out.p50us = all[all.size() / 2] / 1000.0;
    // For 1,000 sorted samples this is index 990. The index stays below the size for any non-empty
    // set.
    out.p99us = all[all.size() * 99 / 100] / 1000.0;
  }
  return out;
}

// Binding to port 0 makes the kernel pick a port. The acceptor closes on return, which leaves the
// number for the hub to bind.
unsigned short freePort() {
  net::io_context io;
  tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Skips the six characters of "VmRSS:"; stol passes over the blanks and stops before the unit.
    // If the process is gone no line matches and the result is 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

class NoAgent final : public web::AgentPort {
 public:
  text::Status Connect(std::string_view) override { return text::Fail("none"); }
  void UpdateConfig(const launcher::OrvaneConfig&, UpdateDone done) override {
    done(text::Fail(UpdateFailure{true, {}}));
  }
  void UpdateVNodeConfig(const launcher::VNodeConfig&, UpdateDone done) override {
    done(text::Fail(UpdateFailure{true, {}}));
  }
};

}  // namespace

int main(int argc, char** argv) {
  // With the signal ignored, writing to a hub that has exited returns an error to NodeFeed instead
  // of ending the benchmark.
  signal(SIGPIPE, SIG_IGN);
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  log::Default().SetOutput(::open("/dev/null", O_WRONLY));

  records::HandOffQueues queues;
  web::ServerOptions options;
  // Port 0 lets the system choose, so the real number has to be read from server.Port() after
  // Listen().
  options.port = 0;
  options.queues = &queues;
  options.agent = std::make_shared<NoAgent>();
  options.requestLogFd = ::open("/dev/null", O_WRONLY);
  options.fanIn.discovered = [] { return discovery::Snapshot{}; };
  options.token = testing::FixtureToken();  // what RawConn::Upgrade and the readers present
  web::Server server(options);
  // Listening before the serving thread starts means a failure can simply return, and the port is
  // known before any client connects.
  if (auto listening = server.Listen(); !listening.ok()) {
    std::fprintf(stderr, "%s\n", listening.error().c_str());
    return 1;
  }
  std::thread serving([&] {
    if (text::Status served = server.Run(); !served) std::fprintf(stderr, "%s\n", served.error().c_str());
  });
  BridgeFeed bridgeFeed(queues);

  // The comparison hub.
  unsigned short nodePort = freePort();
  int toNode[2];
  if (pipe(toNode) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toNode[0], 0);
  // If the child kept its copy of the write end, its standard input would never reach end of file
  // when this process closes the pipe.
  posix_spawn_file_actions_addclose(&actions, toNode[1]);
  std::string script = argc > 2 ? argv[2] : "bench/bridge_compare_hub.js";
  std::string portText = std::to_string(nodePort);
  char* nodeArgs[] = {const_cast<char*>("node"), script.data(), portText.data(), nullptr};
  pid_t nodePid = -1;
  bool haveNode = posix_spawnp(&nodePid, "node", &actions, nullptr, nodeArgs, environ) == 0;
  ::close(toNode[0]);
  NodeFeed nodeFeed(toNode[1]);
  // A hub that started but accepts no connections counts as missing; its columns then print as
  // zeros.
  if (haveNode) {
    haveNode = testing::WaitUntilConnectable(nodePort);
  }

  std::printf("%-6s %-8s %8s | %14s %9s %9s | %14s %9s %9s | %6s\n", "source", "clients", "", "bridge env/s",
              "p50 us", "p99 us", "node env/s", "p50 us", "p99 us", "ratio");
  for (bool stats : {false, true}) {
    for (std::size_t clients : {1, 8, 64}) {
      RunResult b = measure(server.Port(), clients, bridgeFeed, stats, seconds);
      RunResult n;
      if (haveNode) n = measure(nodePort, clients, nodeFeed, stats, seconds);
      std::printf("%-6s %-8zu %8s | %14.0f %9.1f %9.1f | %14.0f %9.1f %9.1f | %6.2f\n",
                  stats ? "stats" : "log", clients, "", b.perSecond, b.p50us, b.p99us, n.perSecond, n.p50us,
                  n.p99us, n.perSecond > 0 ? b.perSecond / n.perSecond : 0.0);
      std::fflush(stdout);
    }
  }

  // Memory per idle client: handshake N bare connections and compare.
  const int idle = 500;
  // Gives memory freed by the load runs back to the system, so the baseline is not inflated by
  // pages that the idle clients would quietly reuse.
  malloc_trim(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto heapBefore = mallinfo2().uordblks;
  long rssBefore = rssKiB(getpid());
  long nodeBefore = haveNode ? rssKiB(nodePid) : 0;
  // The connections are held here so that they stay open until the second reading.
  std::vector<std::unique_ptr<testing::RawConn>> conns, nodeConns;
  for (int i = 0; i < idle; ++i) {
    auto c = std::make_unique<testing::RawConn>(server.Port());
    c->Upgrade();
    conns.push_back(std::move(c));
    if (haveNode) {
      auto nc = std::make_unique<testing::RawConn>(nodePort);
      nc->Upgrade();
      nodeConns.push_back(std::move(nc));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto heapAfter = mallinfo2().uordblks;
  long rssAfter = rssKiB(getpid());
  long nodeAfter = haveNode ? rssKiB(nodePid) : 0;
  // The heap figures are in bytes and need the division by 1024; resident sizes are already in
  // KiB. A growth of 10,000 KiB over 500 clients prints as 20.0.
  std::printf(
      "idle clients: %d; bridge heap %.1f KiB/client, bridge RSS %.1f KiB/client; node RSS %.1f KiB/client\n",
      idle, (static_cast<double>(heapAfter) - heapBefore) / 1024.0 / idle,
      static_cast<double>(rssAfter - rssBefore) / idle, static_cast<double>(nodeAfter - nodeBefore) / idle);
  std::printf("(the bench's own %d bare sockets hold about %zu bytes each of user memory)\n", idle,
              sizeof(testing::RawConn));

  conns.clear();
  nodeConns.clear();
  ::close(toNode[1]);
  // Returns only when the hub has exited, which relies on it ending once its input closes, so the
  // write end is closed first.
  if (haveNode) waitpid(nodePid, nullptr, 0);
  // Run() holds the serving thread until it is told to stop, so this must come before the join.
  server.Stop();
  serving.join();
  return 0;
}

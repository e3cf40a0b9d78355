// Faults, repeated, against one panel back end (everything but the window,
// in a child process) with a demo agent streaming 5000 log chunks/s on
// 127.0.0.1:10101. One cycle:
//   1. 5 agent restarts;
//   2. 51 concurrent "connect" commands over the bridge (most to the agent,
//      some to a port where nothing listens; the last one back to the agent);
//   3. a client that stops reading while the log runs at 5000 chunks/s;
//   4. junk datagrams (60 KB, not JSON, invalid UTF-8) from 50 loop-back
//      addresses for a while (15 s by default);
//   5. 200 abusive handshakes;
//   6. a datagram flood: 20,000 datagrams from one sender with 1 KB role names;
//   7. a connection flood: 1100 idle TCP connections to the bridge, held, closed.
// After each cycle, 3 s after the last client closed, it prints the back
// end's threads and resident memory. Goal: flat after the first cycle and
// within +30 MiB of the start.
//
//   scripts/netns.sh build/bench_fault_cycle [cycles=5] [junk-seconds=15] [hold-seconds=5]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/demo_agent.h"
#include "../tests/web/raw_conn.h"
#include "panel_process.h"

using namespace std::chrono;
using orvane::testing::DemoAgent;
using orvane::testing::RawConn;

namespace {

constexpr unsigned short kBridgePort = 20730;
constexpr const char* kGroup = "239.255.255.250";
constexpr unsigned short kDiscoveryPort = 9999;

std::unique_ptr<DemoAgent> StartAgent() {
  return std::make_unique<DemoAgent>(std::vector<std::string>{"--log-rate", "5000"}, "127.0.0.1:10101");
}

void StopAgent(std::unique_ptr<DemoAgent>& agent) {
  if (!agent) return;
  agent->stop();
  agent.reset();
}

// A UDP socket bound to one loop-back address, sending to the group via lo.
class Sender {
 public:
  explicit Sender(const std::string& address) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    in_addr lo{};
    inet_pton(AF_INET, "127.0.0.1", &lo);
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    int buffer = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(kDiscoveryPort);
    inet_pton(AF_INET, kGroup, &to_.sin_addr);
  }
  ~Sender() { ::close(fd_); }
  void send(const std::string& payload) {
    ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
  }

 private:
  int fd_;
  sockaddr_in to_{};
};

std::string Envelope(const std::string& command, const std::string& data) {
  return R"({"command":")" + command + R"(","data":")" + data + R"("})";
}

// Opens a client, sends one "connect" and waits for its answer; true when it came.
bool ConnectCommand(const std::string& address) {
  RawConn c(kBridgePort);
  if (!c.connected()) return false;
  auto answer = c.Upgrade();
  if (!answer || answer->status != 101) return false;
  if (!c.SendFrame(1, Envelope("connect", address))) return false;
  const auto end = steady_clock::now() + seconds(10);
  while (steady_clock::now() < end) {
    auto f = c.ReadFrame(milliseconds(2000));
    if (f.opcode == -1 || f.opcode == 8) return false;
    if (f.opcode == 1 && f.payload.find(R"("command":"connect")") != std::string::npos) return true;
  }
  return false;
}

int ConcurrentConnects() {
  std::atomic<int> answered{0};
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < 51; ++i) {
      const std::string address = i % 3 == 2 ? "127.0.0.1:10199" : "127.0.0.1";  // 10199: nothing listens
      clients.emplace_back([&, address] { answered += ConnectCommand(address); });
    }
  }
  ConnectCommand("127.0.0.1");  // back to the agent, whichever ran last
  return answered;
}

// A client that stops reading: the bridge should drop it, not hold its backlog.
bool StalledClient(double holdSeconds) {
  RawConn c(kBridgePort, 4096);
  auto answer = c.Upgrade();
  if (!answer || answer->status != 101) return false;
  std::this_thread::sleep_for(duration<double>(holdSeconds));
  return c.WaitClosed(milliseconds(1));  // whether the bridge has let it go
}

void JunkDatagrams(double seconds) {
  std::string junk(60 * 1024, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i)
    junk[i] = static_cast<char>(0x80 + (i * 7) % 0x7F);  // no UTF-8
  std::vector<std::unique_ptr<Sender>> senders;
  for (int n = 1; n <= 50; ++n) senders.push_back(std::make_unique<Sender>("127.0.1." + std::to_string(n)));
  const auto end = steady_clock::now() + duration<double>(seconds);
  while (steady_clock::now() < end) {  // each address about 10 times a second
    for (auto& s : senders) s->send(junk);
    std::this_thread::sleep_for(milliseconds(100));
  }
}

// Malformed, refused and unfinished handshakes; each connection is closed by us.
void AbusiveHandshakes() {
  const std::vector<std::string> abuses = {
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",  // no upgrade
      "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Origin: http://evil.example\r\n\r\n",                                   // foreign origin
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http at all\r\n\r\n",  // TLS-looking junk
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(100000, 'a') +
          "\r\n\r\n",  // huge header
      "POST /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n" +
          std::string(4096, 'b'),  // unfinished body
      "GET /ws HTTP/1.1\r\nHo",    // unfinished head
  };
  std::vector<std::jthread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = w; i < 200; i += 4) {
        RawConn c(kBridgePort);
        c.Send(abuses[static_cast<std::size_t>(i) % abuses.size()]);
        c.ReadAnswer(milliseconds(200));
      }
    });
  }
}

void RoleFlood() {
  Sender flooder("127.0.2.1");
  const auto start = steady_clock::now();
  for (int n = 0; n < 20000; ++n) {
    std::string role = std::to_string(n) + "-";
    role.resize(1024, 'r');
    flooder.send(R"({"role":")" + role + R"(","version":"1"})");
    if (n % 100 == 99) std::this_thread::sleep_until(start + microseconds(170) * (n + 1));  // about 3.4 s
  }
}

int ConnectionFlood(double holdSeconds) {
  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < 1100; ++i) {
    auto c = std::make_unique<RawConn>(kBridgePort);
    if (c->connected()) idle.push_back(std::move(c));
  }
  std::this_thread::sleep_for(duration<double>(holdSeconds));
  return static_cast<int>(idle.size());
}

void Print(const char* when, const orvane::bench::ProcessFigures& f,
           const orvane::bench::ProcessFigures& start) {
  std::printf("%-10s threads %3ld (%+ld)  resident %7.1f MiB (%+.1f)\n", when, f.threads,
              f.threads - start.threads, f.rssMiB, f.rssMiB - start.rssMiB);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 5;
  const double junkSeconds = argc > 2 ? std::atof(argv[2]) : 15.0;
  const double holdSeconds = argc > 3 ? std::atof(argv[3]) : 5.0;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;  // the connection flood needs more than 1024 descriptors here
  setrlimit(RLIMIT_NOFILE, &files);

  auto agent = StartAgent();
  const pid_t panel = orvane::bench::StartPanelBackend(
      orvane::testing::FixtureToken());  // before this program starts any thread
  if (!orvane::testing::WaitUntil([] { return RawConn(kBridgePort).connected(); }, milliseconds(10000))) {
    std::fprintf(stderr, "the back end's bridge did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(seconds(3));
  const auto start = orvane::bench::ReadFigures(panel);
  std::printf(
      "fault cycles: %d, junk datagrams for %.0f s, stalled client and idle connections held %.0f s\n",
      cycles, junkSeconds, holdSeconds);
  Print("start", start, start);
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    for (int r = 0; r < 5; ++r) {
      StopAgent(agent);
      std::this_thread::sleep_for(milliseconds(500));
      agent = StartAgent();
      std::this_thread::sleep_for(milliseconds(500));
    }
    const int answered = ConcurrentConnects();
    const bool dropped = StalledClient(holdSeconds);
    JunkDatagrams(junkSeconds);
    AbusiveHandshakes();
    RoleFlood();
    const int held = ConnectionFlood(holdSeconds);
    std::printf("cycle %d: %d/51 connect answers, stalled client %s, %d idle connections held\n", cycle,
                answered, dropped ? "dropped" : "still open", held);
    std::this_thread::sleep_for(seconds(3));
    char label[32];
    std::snprintf(label, sizeof label, "cycle %d", cycle);
    Print(label, orvane::bench::ReadFigures(panel), start);
  }
  StopAgent(agent);
  orvane::bench::StopPanelBackend(panel);
  return 0;
}

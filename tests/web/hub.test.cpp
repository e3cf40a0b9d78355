// The hub and the fan-in against a real server and real clients: every
// client gets every envelope in order, a client that stops reading is
// dropped without disturbing the others, and the sources keep draining.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "web/bridge_fixture.h"
#include "web/fan_in.h"
#include "web/raw_conn.h"
#include "web/ws_client.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

class HubTest : public BridgeTest {};

// Only a hang takes this long; the tests wait for events, not for times.
constexpr auto kHang = 60s;

// The next n envelopes other than discovery ticks (one may come between
// the two clients' registrations).
std::vector<std::string> ReadN(WsClient& client, std::size_t n) {
  std::vector<std::string> got;
  while (got.size() < n) {
    auto m = client.Read(kHang);
    if (!m) break;
    if (CommandOf(*m) != "discovery") got.push_back(*m);
  }
  return got;
}

TEST_F(HubTest, TwoClientsReceiveTheSameEnvelopesInTheSameOrder) {
  StartServer();
  std::string error;
  auto a = WsClient::Connect(port, "", error);
  auto b = WsClient::Connect(port, "orvane://localhost", error);
  ASSERT_TRUE(a && b) << error;
  ASSERT_TRUE(WaitForClients(2));
  const int n = 200;
  for (int i = 0; i < n; ++i) {
    queues.logs.push(LogChunk("line " + std::to_string(i) + "\n"));
    if (i % 50 == 0) queues.vnodeConfigs.push(nullptr);
  }
  // Log chunks (200) and absent workstation configs (4).
  auto fromA = ReadN(*a, n + 4);
  auto fromB = ReadN(*b, n + 4);
  ASSERT_EQ(fromA.size(), std::size_t(n + 4));
  EXPECT_EQ(fromA, fromB);
  std::vector<std::string> logs;
  for (const auto& text : fromA) {
    auto e = ParseEnvelope(text);
    EXPECT_FALSE(e.success);
    if (e.command == "log") logs.push_back(e.data);
    if (e.command == "vnode_config") {
      EXPECT_EQ(e.data, "null");
    }
  }
  ASSERT_EQ(logs.size(), std::size_t(n));
  for (std::size_t i = 0; i < logs.size(); ++i) EXPECT_EQ(logs[i], "line " + std::to_string(i) + "\n");
}

TEST_F(HubTest, AClientThatStopsReadingIsDroppedAndTheOtherKeepsEverything) {
  auto options = Options();
  options.client.writeTimeout = 60s;  // the drop, not the write deadline, is under test
  StartServer(std::move(options));
  RawConn slow(port, 4096);
  auto answer = slow.Upgrade();
  ASSERT_TRUE(answer && answer->status == 101);
  std::string error;
  auto fast = WsClient::Connect(port, "", error);
  ASSERT_TRUE(fast) << error;
  ASSERT_TRUE(WaitForClients(2));

  // Big chunks fill the slow client's socket buffers, then its queue of 256.
  const int n = 600;
  const std::string pad(32 * 1024, 'x');
  std::thread producer([&] {
    for (int i = 0; i < n; ++i) queues.logs.push(LogChunk(std::to_string(i) + ":" + pad));
  });
  std::vector<int> seen;
  while (seen.size() < std::size_t(n)) {
    auto m = fast->Read(kHang);
    if (!m) break;
    auto e = ParseEnvelope(*m);
    if (e.command == "log") seen.push_back(std::stoi(e.data.substr(0, e.data.find(':'))));
  }
  producer.join();
  ASSERT_EQ(seen.size(), std::size_t(n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(seen[i], i) << "gap in the reading client's stream";
  EXPECT_EQ(server->ClientCount(), 1u);  // the slow one was dropped

  // The dropped client still gets what was queued for it, in order and
  // without a gap, and then a close frame.
  int expected = 0;
  bool sawClose = false;
  for (;;) {
    Frame f = slow.ReadFrame(kHang);
    if (f.opcode == -1) break;
    if (f.opcode == 8) {
      sawClose = true;
      EXPECT_EQ(f.payload, "");
      break;
    }
    auto e = ParseEnvelope(f.payload);
    if (e.command != "log") continue;
    ASSERT_EQ(std::stoi(e.data.substr(0, e.data.find(':'))), expected);
    ++expected;
  }
  EXPECT_TRUE(sawClose) << "after " << expected << " envelopes, eof " << slow.eof();
  EXPECT_GT(expected, 256);
  EXPECT_LT(expected, n);
  // Answering the close, as a WebSocket client does, ends the connection.
  slow.SendFrame(8, "");
  EXPECT_TRUE(slow.WaitClosed(kHang));
  EXPECT_EQ(CountOf(logFile.Text(), "level="), 0u) << logFile.Text();  // a drop logs nothing
}

TEST_F(HubTest, WithNoClientTheSourcesAreStillDrained) {
  StartServer();
  for (int i = 0; i < 3000; ++i) queues.logs.push(LogChunk("x"));
  for (int i = 0; i < 1500; ++i) queues.stats.push(records::OrvaneStats{});
  EXPECT_TRUE(WaitUntil([&] { return queues.logs.size() == 0 && queues.stats.size() == 0; }, kHang));
}

TEST_F(HubTest, TheFirstDiscoveryEnvelopeComesAtOnceAndThenEverySecond) {
  auto options = Options();
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> calls;
  options.fanIn.discovered = [&] {
    std::lock_guard lock(mu);
    calls.push_back(std::chrono::steady_clock::now());
    return discovery::Snapshot{};
  };
  ASSERT_EQ(options.fanIn.discoveryPeriod, 1000ms);  // the program's period
  std::string error;
  StartServer(std::move(options));
  auto client = WsClient::Connect(port, "", error);
  ASSERT_TRUE(client) << error;
  auto first = client->ReadCommand("discovery", kHang);
  ASSERT_TRUE(first);
  EXPECT_EQ(ParseEnvelope(*first).data, "{}");
  ASSERT_TRUE(client->ReadCommand("discovery", kHang));
  // The snapshots are a period apart at least; a busy machine only makes
  // the gap longer. That the first comes at once, before any period has
  // passed, is FanIn.EverySourceReachesTheHubInItsOwnOrder's.
  std::lock_guard lock(mu);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_GE(calls[1] - calls[0], 1000ms);
}

// The write deadline after a run of writes that went through at once: a
// client that reads nothing is closed once one write has made no progress
// for the deadline, although its queue never fills.
TEST_F(HubTest, AWriteStuckAfterARunOfWritesEndsTheConnectionAtItsDeadline) {
  auto options = Options();
  options.client.writeTimeout = 1000ms;
  StartServer(std::move(options));
  RawConn stuck(port, 4096);
  auto answer = stuck.Upgrade();
  ASSERT_TRUE(answer && answer->status == 101);
  ASSERT_TRUE(WaitForClients(1));

  // Small envelopes for two deadlines' time: each write goes out at once
  // (the socket buffers take them), so no deadline may end the connection.
  const auto smallUntil = std::chrono::steady_clock::now() + 2500ms;
  for (int i = 0; std::chrono::steady_clock::now() < smallUntil; ++i) {
    queues.logs.push(LogChunk("small " + std::to_string(i)));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(server->ClientCount(), 1u) << "closed while its writes went through";

  // Then more than the socket buffers hold, well under the queue's bounds.
  const std::string pad(256 * 1024, 'x');
  for (int i = 0; i < 48; ++i) queues.logs.push(LogChunk(pad));
  EXPECT_TRUE(WaitUntil([&] { return server->ClientCount() == 0; }, kEventually))
      << "a write that made no progress was never ended";
}

}  // namespace
}  // namespace orvane::testing

// The whole path under load, against the real demo agent: agent stream →
// pollers → LogQueue → fan-in → hub → each client's queue → sockets →
// readers. Clients that read get every chunk, in order; a client that stops
// reading is dropped without a pause for the others; the per-client backlog
// is bounded in bytes too. (The same runs for 30 s, with CPU and latency
// figures, are in bench/bridge_path.bench.cpp.)
#include <gtest/gtest.h>

#include <cstdio>
#include <stop_token>

#include "rpc/agent_link.h"
#include "rpc/pollers.h"
#include "web/bridge_fixture.h"
#include "support/demo_agent.h"
#include "web/log_reader.h"
#include "web/raw_conn.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// Seconds per steady-rate run; ORVANE_LOAD_SECONDS makes them longer.
std::chrono::milliseconds RunLength() {
  const char* s = std::getenv("ORVANE_LOAD_SECONDS");
  return std::chrono::milliseconds(s ? std::atoi(s) * 1000 : 5000);
}

class LoadTest : public PollingBridgeTest {
 protected:
  // The agent first, then the clients, then the pollers: every client is
  // there when the stream opens, so each must see it from chunk 0.
  void StartBridge() { StartServer(Options()); }
  void StartBridge(web::ServerOptions options) { StartServer(std::move(options)); }
  void StartPollers(const std::string& address) {
    ASSERT_TRUE(link.Connect(address).ok());
    PollingBridgeTest::StartPollers();
  }
  void TearDown() override {
    readers.clear();
    PollingBridgeTest::TearDown();
  }

  void ConnectReaders(std::size_t n, std::uint64_t restartEvery = 0) {
    for (std::size_t i = 0; i < n; ++i) {
      readers.push_back(std::make_unique<LogReader>(port, restartEvery));
      ASSERT_TRUE(readers.back()->connected()) << readers.back()->error();
    }
    ASSERT_TRUE(WaitForClients(n));
  }

  // After the run: every reader reaches the furthest chunk any of them saw,
  // with no gap, no fault, and its connection still open.
  void ExpectEveryChunkEverywhere(std::uint64_t atLeast) {
    std::int64_t target = 0;
    for (auto& r : readers) target = std::max(target, r->last());
    EXPECT_GE(static_cast<std::uint64_t>(target + 1), atLeast);
    for (std::size_t i = 0; i < readers.size(); ++i) {
      SCOPED_TRACE("reader " + std::to_string(i));
      auto& r = *readers[i];
      EXPECT_TRUE(
          WaitUntil([&] { return r.last() >= target || r.ended() || !r.fault().empty(); }, kEventually))
          << "stuck at " << r.last() << " of " << target;
      EXPECT_EQ(r.fault(), "");
      EXPECT_FALSE(r.ended()) << "the bridge dropped a client that reads";
    }
  }

  void SteadyRun(std::size_t clients, int rate);

  std::vector<std::unique_ptr<LogReader>> readers;
};

// Bursts of 50 chunks back to back (every 10 ms at 5000/s), as an agent
// flushing its buffer writes them.
void LoadTest::SteadyRun(std::size_t clients, int rate) {
  DemoAgent agent({"--log-rate", std::to_string(rate), "--log-burst", "50"});
  ASSERT_FALSE(agent.address().empty());
  StartBridge();
  ConnectReaders(clients);
  StartPollers(agent.address());
  auto length = RunLength();
  std::this_thread::sleep_for(length);
  // How far the path got depends on the machine (a sanitizer build moves a
  // fraction of it); the figures are bench_bridge_path's. What must hold at
  // any speed: every chunk that came through reached every reader, in order.
  ExpectEveryChunkEverywhere(100);
  std::int64_t furthest = 0;
  for (auto& r : readers) furthest = std::max(furthest, r->last());
  std::printf("%zu clients, agent at %d/s: %lld chunks to each in %lld ms\n", clients, rate,
              static_cast<long long>(furthest + 1), static_cast<long long>(length.count()));
  EXPECT_EQ(server->ClientCount(), clients);
}

TEST_F(LoadTest, EightReadingClientsGetEveryChunkInOrderAt5000PerSecond) {
  SteadyRun(8, 5000);
}

TEST_F(LoadTest, TwoReadingClientsGetEveryChunkInOrderAt20000PerSecond) {
  SteadyRun(2, 20000);
}

TEST_F(LoadTest, TheWholeBacklogAtOnceReachesEveryClient) {
  // An agent that answers with 1024 chunks as fast as it can, then ends the
  // stream, which the pollers reopen at once: burst after burst of the size
  // of LogQueue.
  DemoAgent agent({"--log-rate", "0", "--log-chunks", "1024"});
  ASSERT_FALSE(agent.address().empty());
  StartBridge();
  ConnectReaders(8, 1024);
  StartPollers(agent.address());
  for (std::size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE("reader " + std::to_string(i));
    auto& r = *readers[i];
    EXPECT_TRUE(WaitUntil([&] { return r.runsCompleted() >= 3 || r.ended() || !r.fault().empty(); }, 60s));
    EXPECT_GE(r.runsCompleted(), 3u) << "at chunk " << r.last();
    EXPECT_EQ(r.fault(), "");
    EXPECT_FALSE(r.ended()) << "the bridge dropped a client that reads";
  }
}

TEST_F(LoadTest, AClientThatStopsReadingIsDroppedAndTheOthersNeverPause) {
  DemoAgent agent({"--log-rate", "5000", "--log-burst", "50"});
  ASSERT_FALSE(agent.address().empty());
  StartBridge();
  ConnectReaders(3);
  // Handshaken, then never reads again.
  auto stalled = std::make_unique<LogReader>(port, 0, /*readAtAll=*/false);
  ASSERT_TRUE(stalled->connected());
  ASSERT_TRUE(WaitForClients(4));
  StartPollers(agent.address());
  // Its socket buffers fill, then its queue: dropped (or its write times out).
  EXPECT_TRUE(WaitUntil([&] { return server->ClientCount() == 3; }, 60s)) << server->ClientCount();
  std::this_thread::sleep_for(1s);
  ExpectEveryChunkEverywhere(5000);
  for (auto& r : readers) {
    std::printf("longest pause between two chunks: %.1f ms\n", r->longestPause().count() / 1e6);
#ifndef __SANITIZE_THREAD__
    // (Under ThreadSanitizer the whole path runs many times slower and
    // stalls of its own hide this; the figure is printed above.)
    EXPECT_LT(r->longestPause(), 1s) << "a reading client waited for the stalled one";
#endif
  }
  // Nothing was logged for the drop.
  EXPECT_EQ(CountOf(logFile.Text(), "level="), 0u) << logFile.Text();
}

TEST_F(LoadTest, TheBacklogOfAClientIsBoundedInBytes) {
  // Envelopes of 1 MiB; a client that does not read may hold at most the
  // byte bound of them, far below 256 envelopes.
  auto options = Options();
  options.client.sendCapacityBytes = 4 * 1024 * 1024;
  options.client.writeTimeout = 120s;  // only the queue's bound may drop it here
  StartBridge(options);
  ConnectReaders(1);
  auto stalled = std::make_unique<LogReader>(port, 0, /*readAtAll=*/false);
  ASSERT_TRUE(stalled->connected());
  ASSERT_TRUE(WaitForClients(2));
  const std::string pad(1024 * 1024, 'x');
  // Each envelope goes once the reading client has the one before it, so it
  // never holds more than 2 MiB however slow the machine (or a sanitizer)
  // makes it; the stalled client only piles up.
  std::thread feed([&] {
    for (int i = 0; i < 60; ++i) {
      if (i > 0 && !WaitUntil([&] { return readers[0]->last() >= i - 1 || !readers[0]->fault().empty(); },
                              kEventually)) {
        return;
      }
      queues.logs.push(LogChunk(std::to_string(i) + " " + pad));
    }
  });
  // 60 envelopes are far below 256, but 60 MiB far above the byte bound:
  // the kernel buffers take a few MiB, the queue 4 MiB more, then it goes.
  EXPECT_TRUE(WaitUntil([&] { return server->ClientCount() == 1; }, kEventually)) << server->ClientCount();
  feed.join();
  EXPECT_TRUE(
      WaitUntil([&] { return readers[0]->last() == 59 || !readers[0]->fault().empty(); }, kEventually));
  EXPECT_EQ(readers[0]->fault(), "");
  EXPECT_FALSE(readers[0]->ended());
}

}  // namespace
}  // namespace orvane::testing

// One connection's read loop and writer against a real server: deadlines, pings and
// pongs, close codes, inbound normalisation and decoding, and abuse.
#include <gtest/gtest.h>

#include "web/bridge_fixture.h"
#include "web/raw_conn.h"
#include "web/ws_client.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// Only guards against a hang: every wait below ends at its event.
constexpr auto kHangGuard = 30s;

class ClientTest : public BridgeTest {
 protected:
  // Short periods; the ping comes well inside the read timeout (54 s of 60 s
  // in the program) so that a busy machine still answers in time.
  web::ServerOptions ShortTimes() {
    auto o = Options();
    o.client.readTimeout = 1000ms;
    o.client.pingInterval = 500ms;
    o.client.writeTimeout = 1000ms;
    return o;
  }
};

TEST_F(ClientTest, APeerThatAnswersPingsStaysConnected) {
  auto options = ShortTimes();
  const auto interval = options.client.pingInterval;
  StartServer(std::move(options));
  // Taken before connecting: every timer of the connection starts later.
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  auto client = WsClient::Connect(port, "", error);
  ASSERT_TRUE(client) << error;
  // Reading answers the pings; seven of them take three and a half read
  // timeouts, which the connection outlives.
  constexpr int kPings = 7;
  while (client->pingsSeen() < kPings && std::chrono::steady_clock::now() - start < kHangGuard) {
    client->Read(100ms);
    ASSERT_FALSE(client->ended());
  }
  ASSERT_GE(client->pingsSeen(), kPings);
  // Never more often than the interval: each ping comes a whole interval
  // after the connection was accepted or after the one before.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LE(client->pingsSeen(), elapsed / interval);
  EXPECT_EQ(server->ClientCount(), 1u);
}

TEST_F(ClientTest, TheFirstPingComesAfterOneInterval) {
  // A read deadline far beyond the interval: the ping comes first even on a
  // busy machine, and this peer never answers it.
  auto options = Options();
  options.client.pingInterval = 500ms;
  options.client.readTimeout = 60s;
  StartServer(std::move(options));
  const auto start = std::chrono::steady_clock::now();
  RawConn conn(port);
  ASSERT_EQ(conn.Upgrade()->status, 101);
  Frame f;
  do {
    f = conn.ReadFrame(kHangGuard);
  } while (f.opcode == 1);  // discovery envelopes
  EXPECT_EQ(f.opcode, 9);
  EXPECT_EQ(f.payload, "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(ClientTest, DataDoesNotRenewTheReadDeadlineButPongsDo) {
  // A wider margin between ping and deadline than the real 54 s / 60 s, so
  // that a busy machine still answers in time.
  auto options = Options();
  options.client.readTimeout = 1200ms;
  options.client.pingInterval = 400ms;
  const auto readTimeout = options.client.readTimeout;
  StartServer(std::move(options));
  const auto start = std::chrono::steady_clock::now();
  // Sends commands all the time, never a pong: dropped once its read
  // deadline passes, however much it sends.
  RawConn talker(port);
  ASSERT_EQ(talker.Upgrade()->status, 101);
  // Answers every ping with a pong and sends nothing else: stays.
  RawConn ponger(port);
  ASSERT_EQ(ponger.Upgrade()->status, 101);
  bool talkerClosed = false;
  std::chrono::steady_clock::duration talkerLife{};
  // Until the talker is gone and the ponger has outlived two read timeouts.
  while ((!talkerClosed || std::chrono::steady_clock::now() - start < 2 * readTimeout) &&
         std::chrono::steady_clock::now() - start < kHangGuard) {
    if (!talkerClosed) {
      talker.SendFrame(1, R"({"command":"noop"})");
      if (talker.WaitClosed(20ms)) {
        talkerClosed = true;
        talkerLife = std::chrono::steady_clock::now() - start;
      }
    }
    for (Frame f = ponger.ReadFrame(10ms); f.opcode != -1; f = ponger.ReadFrame(10ms)) {
      if (f.opcode == 9) ponger.SendFrame(10, f.payload);
      ASSERT_NE(f.opcode, 8);
    }
  }
  ASSERT_TRUE(talkerClosed);
  EXPECT_GE(talkerLife, readTimeout);
  EXPECT_FALSE(ponger.eof());
  EXPECT_EQ(server->ClientCount(), 1u);
  // Neither the deadline nor the replies wrote anything but the replies' lines.
  EXPECT_EQ(CountOf(logFile.Text(), "level=info"), 0u) << logFile.Text();
}

TEST_F(ClientTest, ACloseWith1000IsLoggedOnceAnd1001IsNot) {
  StartServer();
  struct Case {
    std::uint16_t code;
    std::size_t lines;
  };
  for (Case c : {Case{1001, 0}, Case{1000, 1}, Case{4000, 1}}) {
    SCOPED_TRACE(c.code);
    std::size_t before = CountOf(logFile.Text(), "level=info");
    std::string error;
    auto client = WsClient::Connect(port, "", error);
    ASSERT_TRUE(client) << error;
    ASSERT_TRUE(WaitForClients(1));
    client->Close(c.code);
    // The line, if any, was handed to the logger before the hub let the
    // client go, and Text() waits for the logger's hand-off.
    ASSERT_TRUE(WaitForClients(0));
    EXPECT_EQ(CountOf(logFile.Text(), "level=info") - before, c.lines) << logFile.Text();
  }
  EXPECT_EQ(CountOf(logFile.Text(), "msg=\"error: websocket: close 1000 (normal closure)\""), 1u)
      << logFile.Text();
  // A close frame without a code (1005) and a dropped connection (1006): no line.
  std::size_t before = CountOf(logFile.Text(), "level=");
  {
    RawConn conn(port);
    ASSERT_EQ(conn.Upgrade()->status, 101);
    conn.SendFrame(8, "");
    EXPECT_TRUE(conn.WaitClosed(kHangGuard));
  }
  {
    RawConn conn(port);
    ASSERT_EQ(conn.Upgrade()->status, 101);
  }
  ASSERT_TRUE(WaitForClients(0));
  EXPECT_EQ(CountOf(logFile.Text(), "level="), before) << logFile.Text();
}

TEST_F(ClientTest, InboundMessagesAreNormalisedDecodedOrLoggedAndSkipped) {
  StartServer();
  std::string error;
  auto client = WsClient::Connect(port, "", error);
  ASSERT_TRUE(client) << error;
  struct Case {
    std::string sent;
    std::optional<std::string> replyCommand;  // none: a parse error line and no reply
    std::string replyData;
  };
  std::vector<Case> cases = {
      {"  \n{\"command\":\"CONNECT\",\n \"data\":\"x\"}\n", "CONNECT", "unknown command CONNECT"},
      {"{\"Command\":\"ping\"}", "ping", "unknown command ping"},
      {"{}", "", "unknown command "},
      {"{\"command\":\"x\",\"other\":[1,2]}", "x", "unknown command x"},
      {"\xE3\x80\x80{\"COMMAND\":\"wide\"}\xC2\xA0", "wide", "unknown command wide"},
      {"{\"command\":\"connect\",", std::nullopt, ""},
      {"{\"command\":\"connect\",\"data\":5}", std::nullopt, ""},
      {"{\"command\":7}", std::nullopt, ""},
      {"{\"command\":\"connect\",\"success\":\"yes\"}", std::nullopt, ""},
      {"[]", std::nullopt, ""},
      {"not json", std::nullopt, ""},
  };
  std::size_t parseErrors = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    ASSERT_TRUE(client->Send(c.sent));
    // A marker command after each: its reply shows the one before was done.
    ASSERT_TRUE(client->Send(R"({"command":"marker"})"));
    if (!c.replyCommand) {
      ++parseErrors;
      // One read loop: the line was handed to the logger before the marker
      // was read, so before its reply.
      auto marker = client->ReadCommand("marker", kHangGuard);
      ASSERT_TRUE(marker);
      EXPECT_EQ(CountOf(logFile.Text(), "msg=\"unable to parse incoming request: "), parseErrors)
          << logFile.Text();
      continue;
    }
    // Commands run concurrently: the two replies may come in either order.
    std::vector<Envelope> replies;
    for (int i = 0; i < 2; ++i) {
      auto m = client->Read(kHangGuard);
      ASSERT_TRUE(m);
      auto e = ParseEnvelope(*m);
      if (e.command == "discovery") {
        --i;
        continue;
      }
      replies.push_back(e);
    }
    if (replies[0].command == "marker") std::swap(replies[0], replies[1]);
    EXPECT_EQ(replies[0].command, *c.replyCommand);
    EXPECT_FALSE(replies[0].success);
    EXPECT_EQ(replies[0].data, c.replyData);
    EXPECT_EQ(replies[1].command, "marker");
  }
  EXPECT_EQ(server->ClientCount(), 1u);
}

TEST_F(ClientTest, AbuseNeverHurtsTheServerOrOtherClients) {
  auto options = Options();
  options.client.maxMessageBytes = 1 << 20;
  StartServer(std::move(options));
  std::string error;
  auto watcher = WsClient::Connect(port, "", error);
  ASSERT_TRUE(watcher) << error;
  {
    // An oversized message ends that connection with 1009.
    RawConn big(port);
    ASSERT_EQ(big.Upgrade()->status, 101);
    big.SendFrame(1, std::string(2 << 20, 'a'));
    Frame f;
    do {
      f = big.ReadFrame(kHangGuard);
    } while (f.opcode == 1);
    EXPECT_EQ(f.opcode, 8);
    ASSERT_GE(f.payload.size(), 2u);
    EXPECT_EQ((static_cast<unsigned char>(f.payload[0]) << 8) | static_cast<unsigned char>(f.payload[1]),
              1009);
  }
  {
    // Garbage after the handshake, and an unmasked client frame.
    RawConn junk(port);
    ASSERT_EQ(junk.Upgrade()->status, 101);
    // Reserved bits set: a protocol error.
    junk.Send(std::string("\xF1\x80\x01\x02\x03\x04", 6));
    EXPECT_TRUE(junk.WaitClosed(kHangGuard));
    RawConn unmasked(port);
    ASSERT_EQ(unmasked.Upgrade()->status, 101);
    unmasked.Send(std::string("\x81\x02hi", 4));
    EXPECT_TRUE(unmasked.WaitClosed(kHangGuard));
  }
  {
    // Handshake abuse: headers without end, then an enormous header.
    RawConn half(port);
    half.Send("GET /ws HTTP/1.1\r\nHost: x\r\n");
    RawConn huge(port);
    huge.Send("GET /ws HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'b') + "\r\n\r\n");
    EXPECT_TRUE(huge.WaitClosed(kHangGuard));
    RawConn garbage(port);
    garbage.Send("\x16\x03\x01 not http at all\r\n\r\n");
    EXPECT_TRUE(garbage.WaitClosed(kHangGuard));
  }
  {
    // A flood of commands: every one is answered, the watcher sees them all.
    RawConn flood(port);
    ASSERT_EQ(flood.Upgrade()->status, 101);
    for (int i = 0; i < 500; ++i) flood.SendFrame(1, "{\"command\":\"flood" + std::to_string(i) + "\"}");
    int replies = 0;
    while (replies < 500) {
      auto m = watcher->Read(kHangGuard);
      ASSERT_TRUE(m);
      if (CommandOf(*m).rfind("flood", 0) == 0) ++replies;
    }
  }
  queues.logs.push(LogChunk("still here"));
  auto m = watcher->ReadCommand("log", kHangGuard);
  ASSERT_TRUE(m);
  EXPECT_EQ(ParseEnvelope(*m).data, "still here");
}

}  // namespace
}  // namespace orvane::testing

// The connection's fast path (web/ws_stream.h) on Beast's in-memory test
// stream: what goes on the wire, frame by frame and byte by byte, read back
// with a small frame parser and with Beast's own client.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <boost/beast/core/buffers_to_string.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/ws_stream.h"

namespace orvane::testing {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using web::SharedText;
using web::WsBatch;
using web::WsOpcode;
using TestStream = web::WsStream<beast::test::stream>;

// One frame as a client reads it off the wire.
struct WireFrame {
  bool fin = false;
  int rsv = 0;
  int opcode = -1;
  bool masked = false;
  std::string header;
  std::string payload;
};

// Splits what the server wrote into frames; a truncated frame is a failure.
std::vector<WireFrame> ParseFrames(std::string_view bytes) {
  std::vector<WireFrame> frames;
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    if (bytes.size() - at < 2) {
      ADD_FAILURE() << "a truncated frame header at byte " << at;
      break;
    }
    WireFrame f;
    f.fin = (byte(0) & 0x80) != 0;
    f.rsv = (byte(0) >> 4) & 0x7;
    f.opcode = byte(0) & 0x0F;
    f.masked = (byte(1) & 0x80) != 0;
    std::uint64_t length = byte(1) & 0x7F;
    std::size_t headerSize = 2;
    if (length == 126 || length == 127) {
      const std::size_t extra = length == 126 ? 2 : 8;
      if (bytes.size() - at < 2 + extra) {
        ADD_FAILURE() << "a truncated length at byte " << at;
        break;
      }
      length = 0;
      for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | byte(2 + i);
      headerSize += extra;
    }
    if (bytes.size() - at - headerSize < length) {
      ADD_FAILURE() << "a truncated payload at byte " << at;
      break;
    }
    f.header = std::string(bytes.substr(at, headerSize));
    f.payload = std::string(bytes.substr(at + headerSize, length));
    frames.push_back(std::move(f));
    at += headerSize + length;
  }
  return frames;
}

SharedText Text(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

// A text of this length whose content tells it apart.
SharedText Sized(std::size_t n, char fill) {
  return Text(std::string(n, fill));
}

class WsStreamTest : public ::testing::Test {
 protected:
  // A fresh connection each time: the last one's end must not reach it.
  void Open(web::WsSendLimits limits = {}) {
    stream.reset();
    peer = beast::test::stream(io);
    beast::test::stream local(io);
    local.connect(peer);
    stream = TestStream::Create(std::move(local), limits);
  }

  // Runs every handler that is ready, and those they make ready, until none
  // is left. Timers do not fire: nothing here depends on the clock.
  void Settle() {
    for (;;) {
      io.restart();
      if (io.poll() == 0) break;
    }
  }

  // Runs exactly the next ready handler (one step of the writer).
  void Step() {
    io.restart();
    ASSERT_EQ(io.poll_one(), 1u);
  }

  // The frames the peer has been sent since the last call.
  std::vector<WireFrame> Received() {
    auto frames = ParseFrames(peer.str());
    peer.clear();
    return frames;
  }

  // Write calls the server made on the socket.
  std::size_t Writes() { return beast::get_lowest_layer(stream->ws()).nwrite(); }

  net::io_context io;
  beast::test::stream peer{io};
  std::shared_ptr<TestStream> stream;
};

// What a sequence of frames looks like in a failure message and a comparison.
std::vector<std::string> Kinds(const std::vector<WireFrame>& frames) {
  std::vector<std::string> kinds;
  for (const auto& f : frames) {
    switch (f.opcode) {
      case 1: kinds.push_back("text:" + f.payload); break;
      case 8: kinds.push_back("close"); break;
      case 9: kinds.push_back("ping"); break;
      default: kinds.push_back("opcode " + std::to_string(f.opcode)); break;
    }
  }
  return kinds;
}

TEST(WsFrames, HeadersAreByteExactForEveryLengthClass) {
  struct Case {
    std::size_t length;
    std::vector<unsigned char> header;  // after the first byte
  };
  const std::vector<Case> cases = {
      {0, {0x00}},
      {1, {0x01}},
      {125, {0x7D}},
      {126, {0x7E, 0x00, 0x7E}},
      {127, {0x7E, 0x00, 0x7F}},
      {65535, {0x7E, 0xFF, 0xFF}},
      {65536, {0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
      {0x123456789AULL, {0x7F, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    for (auto [opcode, first] : {std::pair{WsOpcode::Text, 0x81}, std::pair{WsOpcode::Ping, 0x89},
                                 std::pair{WsOpcode::Close, 0x88}}) {
      auto h = web::ServerFrameHeader(opcode, static_cast<std::size_t>(c.length));
      std::vector<unsigned char> expected = {static_cast<unsigned char>(first)};
      expected.insert(expected.end(), c.header.begin(), c.header.end());
      EXPECT_EQ(std::vector<unsigned char>(h.bytes.begin(), h.bytes.begin() + h.size), expected);
    }
  }
}

TEST_F(WsStreamTest, EnvelopesOfEachLengthClassGoOutAsOneUnmaskedFinalTextFrame) {
  Open();
  const std::vector<std::size_t> lengths = {0, 125, 126, 16 * 1024, 16 * 1024 + 1, 65535, 65536, 300000};
  std::vector<SharedText> sent;
  char fill = 'a';
  for (std::size_t n : lengths) {
    sent.push_back(Sized(n, fill++));
    ASSERT_TRUE(stream->Offer(sent.back()));
  }
  Settle();
  auto frames = Received();
  ASSERT_EQ(frames.size(), lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE(lengths[i]);
    const auto& f = frames[i];
    EXPECT_TRUE(f.fin);
    EXPECT_EQ(f.rsv, 0);
    EXPECT_FALSE(f.masked);
    EXPECT_EQ(f.opcode, 1);
    EXPECT_EQ(f.header, web::ServerFrameHeader(WsOpcode::Text, lengths[i]).view());
    EXPECT_EQ(f.payload, *sent[i]);
  }
  EXPECT_EQ(stream->QueuedBytes(), 0u);
}

TEST_F(WsStreamTest, APingGoesOutBetweenBatchesNeverInsideOne) {
  Open();
  ASSERT_TRUE(stream->Offer(Text("a")));
  ASSERT_TRUE(stream->Offer(Text("b")));
  Step();  // the write of a and b starts
  // Due while that write is on its way: it leads the next batch.
  stream->Ping();
  ASSERT_TRUE(stream->Offer(Text("c")));
  Settle();
  EXPECT_EQ(Kinds(Received()), (std::vector<std::string>{"text:a", "text:b", "ping", "text:c"}));
  EXPECT_EQ(Writes(), 2u);
  // A ping with nothing queued is a batch of its own, with an empty payload.
  stream->Ping();
  Settle();
  auto frames = Received();
  ASSERT_EQ(Kinds(frames), std::vector<std::string>{"ping"});
  EXPECT_EQ(frames[0].header, std::string("\x89\x00", 2));
  EXPECT_EQ(Writes(), 3u);
}

TEST_F(WsStreamTest, TheCloseFrameFollowsEveryQueuedEnvelopeThenTheConnectionEnds) {
  struct Case {
    const char* name;
    bool writeInFlight;  // CloseSend while the first write is on its way
  };
  for (Case c : {Case{"queue idle", false}, Case{"write in flight", true}}) {
    SCOPED_TRACE(c.name);
    Open();
    bool ended = false;
    stream->OnEnded([&] { ended = true; });
    ASSERT_TRUE(stream->Offer(Text("one")));
    if (c.writeInFlight) Step();
    ASSERT_TRUE(stream->Offer(Text("two")));
    ASSERT_TRUE(stream->Offer(Text("three")));
    stream->CloseSend();
    EXPECT_FALSE(stream->Offer(Text("late")));
    Settle();
    auto frames = Received();
    EXPECT_EQ(Kinds(frames), (std::vector<std::string>{"text:one", "text:two", "text:three", "close"}));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().header, std::string("\x88\x00", 2));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(stream->Ended());
    // The peer reads the end of the stream after the close frame.
    std::array<char, 16> buf{};
    beast::error_code readEnd;
    peer.async_read_some(net::buffer(buf), [&](beast::error_code ec, std::size_t) { readEnd = ec; });
    Settle();
    EXPECT_EQ(readEnd, net::error::eof);
  }
}

TEST_F(WsStreamTest, FlushThenCloseWritesOnlyWhatTheWebSocketLayerWrote) {
  Open();
  ASSERT_TRUE(stream->Offer(Text("queued")));
  // What the WebSocket layer writes by itself (here a close reply) waits in
  // the adapter until the writer takes it.
  const std::string closeReply("\x88\x02\x03\xE8", 4);
  beast::error_code written{net::error::would_block};
  net::async_write(stream->ws().next_layer(), net::buffer(closeReply),
                   [&](beast::error_code ec, std::size_t) { written = ec; });
  stream->FlushThenClose();
  Settle();
  EXPECT_FALSE(written);
  EXPECT_EQ(peer.str(), closeReply);
  EXPECT_TRUE(stream->Ended());
}

TEST_F(WsStreamTest, SmallEnvelopesShareOneWriteLargeOnesAreSentFromTheirOwnMemory) {
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t size;
    bool oneWrite;  // one write call for the whole batch
  };
  // A gather write hands at most 64 buffers to one call: 100 large
  // envelopes (200 buffers) take several, 200 small ones (one block) one.
  for (Case c : {Case{"small", 200, 200, true}, Case{"large", 100, WsBatch::kCopiedTextBytes + 1, false}}) {
    SCOPED_TRACE(c.name);
    Open({.envelopes = 256, .bytes = 64 * 1024 * 1024});
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_TRUE(stream->Offer(Sized(c.size, 'x')));
    Settle();
    auto frames = Received();
    ASSERT_EQ(frames.size(), c.count);
    for (const auto& f : frames) ASSERT_EQ(f.payload.size(), c.size);
    if (c.oneWrite) {
      EXPECT_EQ(Writes(), 1u);
    } else {
      EXPECT_GE(Writes(), 4u);
      // Only the headers were copied.
      EXPECT_LT(stream->KeptBatchBytes(), c.count * c.size / 10);
    }
  }
  // Inside a batch: a large text is its own buffer, pointing at its bytes.
  WsBatch batch;
  const std::string small(10, 's');
  const std::string large(WsBatch::kCopiedTextBytes + 1, 'L');
  batch.AddPing();
  batch.AddText(small);
  batch.AddText(large);
  batch.AddText(small);
  batch.AddClose();
  const auto& buffers = batch.Buffers();
  ASSERT_EQ(buffers.size(), 3u);
  EXPECT_EQ(buffers[1].data(), large.data());
  EXPECT_EQ(buffers[1].size(), large.size());
  EXPECT_EQ(batch.TotalBytes(), 2 + (2 + 10) + (4 + large.size()) + (2 + 10) + 2);
}

TEST_F(WsStreamTest, TheQueueIsBoundedInBytesAndEnvelopesUntilWritten) {
  Open({.envelopes = 4, .bytes = 1000});
  // One envelope always fits an empty queue, however large.
  ASSERT_TRUE(stream->Offer(Sized(600, 'a')));
  EXPECT_FALSE(stream->Offer(Sized(600, 'b')));
  ASSERT_TRUE(stream->Offer(Sized(300, 'c')));
  Step();  // both are now in the write on its way: still counted
  EXPECT_EQ(stream->QueuedBytes(), 900u);
  EXPECT_FALSE(stream->Offer(Sized(200, 'd')));
  ASSERT_TRUE(stream->Offer(Sized(100, 'e')));
  ASSERT_TRUE(stream->Offer(Sized(0, 'f')));
  EXPECT_FALSE(stream->Offer(Sized(0, 'g')));  // four envelopes
  Settle();
  EXPECT_EQ(stream->Queued(), 0u);
  EXPECT_EQ(stream->QueuedBytes(), 0u);
  EXPECT_EQ(Received().size(), 4u);
  ASSERT_TRUE(stream->Offer(Sized(5000, 'h')));
  Settle();
  auto frames = Received();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload.size(), 5000u);
}

TEST_F(WsStreamTest, ABatchKeepsAtMostItsBoundOfCopiedMemory) {
  Open({.envelopes = 256, .bytes = 64 * 1024 * 1024});
  // 200 envelopes just small enough to be copied: about 3 MiB in one block.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(stream->Offer(Sized(WsBatch::kCopiedTextBytes, 'x')));
  Settle();
  EXPECT_EQ(Received().size(), 200u);
  EXPECT_LE(stream->KeptBatchBytes(), WsBatch::kKeptBytes);
  // An ordinary batch keeps its block for the next one.
  ASSERT_TRUE(stream->Offer(Sized(1000, 'y')));
  Settle();
  EXPECT_GE(stream->KeptBatchBytes(), 1000u);
  EXPECT_LE(stream->KeptBatchBytes(), WsBatch::kKeptBytes);
}

// Beast's own client on the other end: the 101, pongs and the close reply
// the WebSocket layer writes through the adapter arrive whole and in place.
TEST_F(WsStreamTest, BeastsClientReadsEverythingTheServerWrites) {
  Open();
  websocket::stream<beast::test::stream> client(std::move(peer));
  beast::error_code accepted{net::error::would_block}, handshook{net::error::would_block};
  stream->ws().async_accept([&](beast::error_code ec) { accepted = ec; });
  client.async_handshake("127.0.0.1", "/ws", [&](beast::error_code ec) { handshook = ec; });
  Settle();
  ASSERT_FALSE(accepted) << accepted.message();
  ASSERT_FALSE(handshook) << handshook.message();

  // The server reads as the session does; a close from the peer is answered
  // by the WebSocket layer, and the writer then flushes and ends.
  beast::flat_buffer serverBuffer;
  std::vector<std::string> serverGot;
  std::function<void()> serverRead = [&] {
    stream->ws().async_read(serverBuffer, [&](beast::error_code ec, std::size_t) {
      if (ec) {
        if (ec == websocket::error::closed) stream->FlushThenClose();
        return;
      }
      serverGot.push_back(beast::buffers_to_string(serverBuffer.data()));
      serverBuffer.consume(serverBuffer.size());
      serverRead();
    });
  };
  serverRead();

  std::vector<std::string> events;
  client.control_callback([&](websocket::frame_type kind, beast::string_view) {
    events.push_back(kind == websocket::frame_type::ping ? "ping" : "pong");
  });
  const std::string large(70000, 'L');
  ASSERT_TRUE(stream->Offer(Text("first")));
  ASSERT_TRUE(stream->Offer(Text(large)));
  stream->Ping();
  ASSERT_TRUE(stream->Offer(Text("last")));
  beast::error_code pinged{net::error::would_block};
  client.async_ping({}, [&](beast::error_code ec) { pinged = ec; });
  Settle();
  EXPECT_FALSE(pinged);
  // Behind the pong the server wrote meanwhile: reading it reads the pong.
  ASSERT_TRUE(stream->Offer(Text("after")));
  Settle();

  beast::flat_buffer buffer;
  std::optional<beast::error_code> read;
  auto readOne = [&] {
    read.reset();
    client.async_read(buffer, [&](beast::error_code ec, std::size_t) { read = ec; });
    Settle();
    EXPECT_TRUE(read.has_value());
    if (!read || *read) return std::string("<none>");
    EXPECT_TRUE(client.got_text());
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    return text;
  };
  for (const std::string& expected :
       {std::string("first"), large, std::string("last"), std::string("after")}) {
    const std::string got = readOne();
    if (got != expected) ADD_FAILURE() << "got " << got.substr(0, 40) << "... of " << got.size() << " bytes";
  }
  // The server's ping and the pong to the client's ping were both read.
  EXPECT_NE(std::find(events.begin(), events.end(), "ping"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "pong"), events.end());

  client.text(true);
  beast::error_code sent{net::error::would_block};
  client.async_write(net::buffer(std::string("hello")),
                     [&](beast::error_code ec, std::size_t) { sent = ec; });
  beast::error_code closed{net::error::would_block};
  client.async_close(websocket::close_code::normal, [&](beast::error_code ec) { closed = ec; });
  Settle();
  EXPECT_FALSE(sent);
  EXPECT_FALSE(closed) << closed.message();
  EXPECT_EQ(serverGot, std::vector<std::string>{"hello"});
  EXPECT_TRUE(stream->Ended());
}

}  // namespace
}  // namespace orvane::testing

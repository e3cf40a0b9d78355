// The server's outgoing WebSocket frames, written by hand: one frame header,
// and the bytes of one gather write (a batch).
//
// Every frame is a server frame: FIN set, RSV bits clear (no compression),
// unmasked. A message is always one frame (no fragmentation).
#pragma once

#include <boost/asio/buffer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::web {

enum class WsOpcode : std::uint8_t { Text = 0x1, Close = 0x8, Ping = 0x9 };

// The 2, 4 or 10 bytes in front of a payload of this length.
struct FrameHeader {
  std::array<unsigned char, 10> bytes{};
  std::size_t size = 0;
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), size}; }
};
FrameHeader ServerFrameHeader(WsOpcode opcode, std::size_t length);

// What one gather write carries, in the order added. Small texts are copied,
// with their headers and the control frames, into one block, so that a batch
// of hundreds of envelopes is a handful of buffers (a gather write sends at
// most 64 at a time, and each further round costs a turn of the network
// thread); a large text is sent from where it is.
class WsBatch {
 public:
  // Texts up to this size are copied into the block.
  static constexpr std::size_t kCopiedTextBytes = std::size_t{16} * 1024;
  // Memory of the block kept for the next batch; a larger one is freed.
  static constexpr std::size_t kKeptBytes = std::size_t{1024} * 1024;

  // Bytes that are already whole frames (what the WebSocket layer wrote).
  void AddFramed(std::string_view frames);
  void AddPing();
  // One text message. A large text is referenced, not copied: it must stay
  // alive until Clear.
  void AddText(const std::string& text);
  void AddClose();

  bool empty() const { return segments_.empty(); }
  // The buffers of the write; valid until the next Add or Clear.
  const std::vector<boost::asio::const_buffer>& Buffers();
  std::size_t TotalBytes() const { return total_; }
  // Forgets the batch once written; frees the block if a batch made it large.
  void Clear();
  // Memory held by the block between batches.
  std::size_t KeptBytes() const { return block_.capacity(); }

 private:
  void copy(std::string_view bytes);

  struct Segment {
    bool inBlock;        // a range of block_, else a text's own bytes
    std::size_t offset;  // in block_
    std::size_t length;
    const char* external;  // a large text's bytes
  };
  std::string block_;
  std::vector<Segment> segments_;
  std::vector<boost::asio::const_buffer> buffers_;
  std::size_t total_ = 0;
};

}  // namespace orvane::web

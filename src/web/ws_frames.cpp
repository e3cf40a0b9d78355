/*
 * Builds WebSocket server frames and gathers them for one write from several buffers. WsBatch
 * copies headers and short texts into block_ and only points at long texts, with segments_
 * recording the order of both. Take Buffers after the last Add, and Clear only once the write has
 * finished.
 */
#include "web/ws_frames.h"

namespace orvane::web {

FrameHeader ServerFrameHeader(WsOpcode opcode, std::size_t length) {
  FrameHeader h;
  h.bytes[0] = static_cast<unsigned char>(0x80 | static_cast<unsigned char>(opcode));
  if (length < 126) {
    h.bytes[1] = static_cast<unsigned char>(length);
    h.size = 2;
  } else if (length <= 0xFFFF) {
    // For length 300 the bytes from here are 126, 1, 44: high byte first.
    h.bytes[1] = 126;
    h.bytes[2] = static_cast<unsigned char>(length >> 8);
    h.bytes[3] = static_cast<unsigned char>(length);
    h.size = 4;
  } else {
    h.bytes[1] = 127;
    for (std::size_t i = 0; i < 8; ++i) {
      h.bytes[2 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(length) >> (56 - 8 * i));
    }
    h.size = 10;
  }
  return h;
}

void WsBatch::copy(std::string_view bytes) {
  // Extends the last segment when it ends where block_ ends: two pings in a row give one segment
  // of 4 bytes.
  if (!segments_.empty() && segments_.back().inBlock &&
      segments_.back().offset + segments_.back().length == block_.size()) {
    segments_.back().length += bytes.size();
  } else {
    // An offset, not a pointer, since a growing block_ may move.
    segments_.push_back({true, block_.size(), bytes.size(), nullptr});
  }
  block_.append(bytes);
  total_ += bytes.size();
}

void WsBatch::AddFramed(std::string_view frames) {
  if (!frames.empty()) copy(frames);
}

void WsBatch::AddPing() {
  copy(ServerFrameHeader(WsOpcode::Ping, 0).view());
}

void WsBatch::AddText(const std::string& text) {
  copy(ServerFrameHeader(WsOpcode::Text, text.size()).view());
  if (text.size() <= kCopiedTextBytes) {
    copy(text);
    return;
  }
  // The text is not copied: the caller keeps it alive and unchanged until the buffers are written.
  segments_.push_back({false, 0, text.size(), text.data()});
  total_ += text.size();
}

void WsBatch::AddClose() {
  // An empty payload: no status code.
  copy(ServerFrameHeader(WsOpcode::Close, 0).view());
}

const std::vector<boost::asio::const_buffer>& WsBatch::Buffers() {
  buffers_.clear();
  for (const auto& s : segments_) {
    buffers_.emplace_back(s.inBlock ? block_.data() + s.offset : s.external, s.length);
  }
  return buffers_;
}

void WsBatch::Clear() {
  segments_.clear();
  buffers_.clear();
  total_ = 0;
  block_.clear();
  // clear() keeps the capacity; swapping with an empty string gives a large block back.
  if (block_.capacity() > kKeptBytes) std::string().swap(block_);
}

}  // namespace orvane::web
